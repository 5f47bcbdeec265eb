#include "WsdScanner.h"

#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QUdpSocket>

#include <functional>
#include <stdexcept>

namespace pagewren::test {

namespace {

// Fixed endpoint address put in every ProbeMatch, the same for every probe and every scanner
// instance.
constexpr const char* kDeviceAddress = "urn:uuid:5a0b1e8c-0000-4000-8000-00000000abcd";

} // namespace

// A QObject so it can be moved to the worker thread; its socket is created as its child there, so
// the socket's signals are delivered on that thread too.
class WsdScanner::Responder : public QObject {
public:
    // Answers each probe with what answer gives for its message ID; "" leaves it unanswered.
    explicit Responder(std::function<std::string(const std::string&)> answer)
        : m_answer(std::move(answer))
    {
    }

    // Must run on the responder's thread, which the constructor ensures by calling it through a
    // blocking queued call after moveToThread. Port 0 asks the system for any free port, and 0 is
    // returned when binding fails, which the constructor treats as an error.
    std::uint16_t bind()
    {
        m_socket = new QUdpSocket(this);
        if (!m_socket->bind(QHostAddress::LocalHost, 0))
            return 0;
        // Connected only after a successful bind, so read never runs on an unbound socket.
        connect(m_socket, &QUdpSocket::readyRead, this, &Responder::read);
        return m_socket->localPort();
    }

private:
    // Drains every pending datagram in one call, since one readyRead can stand for several. For
    // example, a datagram containing <wsa:MessageID>urn:x</wsa:MessageID> passes "urn:x" to the
    // answer function, and a datagram without such an element is dropped unanswered.
    void read()
    {
        // Built once and shared by every call; it matches raw text rather than parsed XML, so any
        // namespace prefix before MessageID is accepted.
        static const QRegularExpression messageId("MessageID>([^<]+)<");
        while (m_socket->hasPendingDatagrams()) {
            const QNetworkDatagram datagram = m_socket->receiveDatagram();
            const auto match = messageId.match(QString::fromUtf8(datagram.data()));
            if (!match.hasMatch())
                continue;
            // An empty reply leaves the probe unanswered, although the answer function has already
            // counted it.
            const std::string reply = m_answer(match.captured(1).toStdString());
            // makeReply addresses the answer to the sender's address and port, so the prober gets
            // it on the socket it probed from.
            if (!reply.empty())
                m_socket->writeDatagram(datagram.makeReply(QByteArray::fromStdString(reply)));
        }
    }

    std::function<std::string(const std::string&)> m_answer;
    QUdpSocket* m_socket = nullptr;
};

// The HTTP handler captures this and reads the manufacturer, the model and the server origin only
// when a request arrives; the manufacturer and model are declared before m_http, so they are
// already built when the server starts.
WsdScanner::WsdScanner(std::string manufacturer, std::string model)
    : m_manufacturer(std::move(manufacturer)), m_model(std::move(model)),
      m_http([this](const HttpRequest& request) -> std::optional<HttpResponse> {
          // Anything but a POST to /wsd/device whose body mentions transfer/Get gets a 404 with an
          // empty body, for example a GET of /wsd/device or a POST there without the Get action.
          if (request.method != "POST" || request.path != "/wsd/device" ||
              request.body.find("transfer/Get") == std::string::npos)
              return HttpResponse{404, {}, ""};
          // The metadata hosts two services: a printer at origin/wsd/printer and the scanner at
          // serviceUrl(), and only the second carries the scanner service type. Manufacturer and
          // model are inserted as given, without escaping.
          return HttpResponse{
              200,
              {{"Content-Type", "application/soap+xml"}},
              "<?xml version=\"1.0\"?>"
              "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
              " xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
              " xmlns:mex=\"http://schemas.xmlsoap.org/ws/2004/09/mex\""
              " xmlns:dp=\"http://schemas.xmlsoap.org/ws/2006/02/devprof\">"
              "<s:Header><a:Action>http://schemas.xmlsoap.org/ws/2004/09/transfer/"
              "GetResponse</a:Action></s:Header>"
              "<s:Body><mex:Metadata>"
              "<mex:MetadataSection Dialect=\"http://schemas.xmlsoap.org/ws/2006/02/devprof/"
              "ThisModel\"><dp:ThisModel><dp:Manufacturer>" +
                  m_manufacturer + "</dp:Manufacturer><dp:ModelName>" + m_model +
                  "</dp:ModelName></dp:ThisModel></mex:MetadataSection>"
                  "<mex:MetadataSection Dialect=\"http://schemas.xmlsoap.org/ws/2006/02/devprof/"
                  "Relationship\"><dp:Relationship>"
                  "<dp:Hosted><a:EndpointReference><a:Address>" +
                  m_http.origin() +
                  "/wsd/printer</a:Address></a:EndpointReference>"
                  "<dp:Types>print:PrinterServiceType</dp:Types></dp:Hosted>"
                  "<dp:Hosted><a:EndpointReference><a:Address>" +
                  serviceUrl() +
                  "</a:Address></a:EndpointReference>"
                  "<dp:Types>scan:ScannerServiceType</dp:Types></dp:Hosted>"
                  "</dp:Relationship></mex:MetadataSection>"
                  "</mex:Metadata></s:Body></s:Envelope>"};
      })
{
    // Names the worker thread, so it can be told apart in debuggers and sanitizer reports.
    m_thread.setObjectName("loopback wsd");
    // Counts every probe that had a MessageID, even while silent, so probesHeard keeps rising
    // after stopAnswering. The reply echoes the probe's MessageID in RelatesTo and gives
    // origin/wsd/device as the transport address that the HTTP handler above serves.
    m_responder = new Responder([this](const std::string& messageId) -> std::string {
        ++m_probes;
        if (m_silent)
            return "";
        return "<?xml version=\"1.0\"?>"
               "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\""
               " xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
               " xmlns:wsd=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\""
               " xmlns:wsdp=\"http://schemas.xmlsoap.org/ws/2006/02/devprof\""
               " xmlns:wscn=\"http://schemas.microsoft.com/windows/2006/08/wdp/scan\">"
               "<soap:Header><wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/"
               "ProbeMatches</wsa:Action><wsa:RelatesTo>" +
               messageId +
               "</wsa:RelatesTo></soap:Header>"
               "<soap:Body><wsd:ProbeMatches><wsd:ProbeMatch>"
               "<wsa:EndpointReference><wsa:Address>" +
               std::string(kDeviceAddress) +
               "</wsa:Address></wsa:EndpointReference>"
               "<wsd:Types>wsdp:Device wscn:ScanDeviceType</wsd:Types>"
               "<wsd:XAddrs>" +
               m_http.origin() +
               "/wsd/device</wsd:XAddrs><wsd:MetadataVersion>1</wsd:MetadataVersion>"
               "</wsd:ProbeMatch></wsd:ProbeMatches></soap:Body></soap:Envelope>";
    });
    // Moved before the thread starts, so the bind call below and every readyRead after it run on
    // m_thread.
    m_responder->moveToThread(&m_thread);
    // When the thread's loop ends, the responder is deleted on that thread along with its child
    // socket; the destructor's quit and wait make this happen before the WsdScanner itself is
    // gone.
    QObject::connect(&m_thread, &QThread::finished, m_responder, &QObject::deleteLater);
    m_thread.start();
    // Blocks the constructing thread until bind has run on m_thread, so m_udpPort is set before
    // the check below reads it; the thread has to be started already, or this call would wait
    // forever.
    QMetaObject::invokeMethod(
        m_responder, [this] { m_udpPort = m_responder->bind(); }, Qt::BlockingQueuedConnection);
    if (m_udpPort == 0)
        throw std::runtime_error("the loopback WSD scanner could not bind 127.0.0.1");
}

// Stopping the loop and joining the thread means no probe is answered, and no lambda touches this
// object, after the destructor returns.
WsdScanner::~WsdScanner()
{
    m_thread.quit();
    m_thread.wait();
}

// Built from the same origin the metadata uses, so it equals the scan service address the HTTP
// handler reports.
std::string WsdScanner::serviceUrl() const
{
    return m_http.origin() + "/wsd/scanner";
}

} // namespace pagewren::test
