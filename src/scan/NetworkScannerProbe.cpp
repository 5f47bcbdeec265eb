/*
 * Searches for a scanner on a worker thread. start builds a Plan from the address and posts it to
 * the Worker, which drops any running Search and starts a new one. A Search sends a
 * ScannerCapabilities GET to each eSCL URL and, when the plan asks for WSD, a WS-Discovery probe
 * straight to the host, followed by GetMetadata posts to the addresses that answer; each way of
 * asking has one Outcome. decide reports as soon as the outcomes settle in plan order, and the
 * deadline reports the first one found so far. The report is posted back to the probe's thread,
 * where a search number discards answers from dropped searches.
 */
#include "scan/NetworkScannerProbe.h"

#include "scan/NetworkAddress.h"
#include "scan/ScanServiceXml.h"
#include "util/PostTo.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUdpSocket>
#include <QUuid>
#if QT_CONFIG(ssl)
#include <QSslConfiguration>
#include <QSslSocket>
#endif

#include <functional>
#include <set>
#include <vector>

namespace pagewren {

namespace {

// Scanners describe themselves in a few kilobytes; anything far larger is not a scanner.
constexpr qint64 kMaxAnswer = 1024 * 1024;
// WS-Discovery runs over UDP: the probe is sent again in case it was lost.
constexpr int kProbeSends = 3;
// With three sends one second apart, the last probe goes out about two seconds after the first.
constexpr std::chrono::milliseconds kProbeInterval{1000};

// What one search tries; start captures it by value, and the worker thread uses only this copy,
// never the probe's own members.
struct Plan {
    std::vector<std::string> esclUrls;
    bool wsd = false;
    std::string host;
    std::uint16_t wsdPort = 3702;
    std::chrono::milliseconds timeout{10000};
};

using Report = std::function<void(const std::optional<NetworkScanner>&)>;

std::string newMessageId()
{
    return "urn:uuid:" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

// One search: every way of reaching the scanner at once, each with an outcome; the first in the
// plan's order that found a scanner wins once all before it have failed.
class Search : public QObject {
public:
    // m_outcomes holds one slot per eSCL URL in plan order, then one slot for WSD at the end,
    // which wsdOutcome relies on.
    Search(QNetworkAccessManager& net, Plan plan, Report report, QObject* parent)
        : QObject(parent), m_net(net), m_plan(std::move(plan)), m_report(std::move(report)),
          m_outcomes(m_plan.esclUrls.size() + (m_plan.wsd ? 1 : 0))
    {
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, &Search::timeUp);
    }

    void start()
    {
        m_deadline.start(m_plan.timeout);
        for (std::size_t i = 0; i < m_plan.esclUrls.size(); ++i)
            askEscl(i);
        if (m_plan.wsd)
            askWsd();
        // Replies only arrive later, so this decide matters only for a plan with no ways at all:
        // an empty m_outcomes reports no scanner at once.
        decide();
    }

private:
    struct Outcome {
        enum State { Pending, Failed, Found } state = Pending;
        NetworkScanner scanner;
    };

    QNetworkRequest request(const QUrl& url) const
    {
        QNetworkRequest request(url);
        // Each request may stall for as long as the whole search.
        request.setTransferTimeout(static_cast<int>(m_plan.timeout.count()));
        // Redirects are followed except from https to http.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
#if QT_CONFIG(ssl)
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        request.setSslConfiguration(tls);
#endif
        return request;
    }

    // Keeps the answer small and lets it go with the search.
    void watch(QNetworkReply* reply, std::function<void(QNetworkReply&)> done)
    {
        reply->setParent(this);
        connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
            // The abort finishes the reply with an error, so body() gives nothing and that way
            // counts as failed.
            if (received > kMaxAnswer)
                reply->abort();
        });
        connect(reply, &QNetworkReply::finished, this, [reply, done = std::move(done)] {
            // deleteLater rather than delete, because done still reads the reply and the reply is
            // emitting finished.
            reply->deleteLater();
            done(*reply);
        });
    }

    static std::optional<std::string> body(QNetworkReply& reply)
    {
        const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Anything but an error-free reply with status 200, an unfollowed redirect included, gives
        // no body.
        if (reply.error() != QNetworkReply::NoError || status != 200)
            return std::nullopt;
        const QByteArray data = reply.readAll();
        return data.toStdString();
    }

    void askEscl(std::size_t index)
    {
        const QUrl url(QString::fromStdString(m_plan.esclUrls[index] + "ScannerCapabilities"));
        watch(m_net.get(request(url)), [this, index](QNetworkReply& reply) {
            const auto xml = body(reply);
            const auto model = xml ? ScanServiceXml::esclModel(*xml) : std::nullopt;
            Outcome& outcome = m_outcomes[index];
            if (!model) {
                outcome.state = Outcome::Failed;
            } else {
                // After a redirect the service is where the answer came from.
                QString root = reply.url().toString();
                root.chop(static_cast<int>(std::string_view("ScannerCapabilities").size()));
                outcome.state = Outcome::Found;
                outcome.scanner.protocol = NetworkScanner::Protocol::Escl;
                outcome.scanner.name = *model;
                outcome.scanner.url = root.toStdString();
            }
            // Every reply ends in decide, because an earlier way settling can release a later
            // way's result.
            decide();
        });
    }

    Outcome& wsdOutcome()
    {
        // Only reached when the plan tries WSD, so the last slot is always WSD's.
        return m_outcomes.back();
    }

    void wsdFailed()
    {
        // A WSD outcome already Found is never set back to Failed by a late error.
        if (wsdOutcome().state == Outcome::Pending)
            wsdOutcome().state = Outcome::Failed;
        decide();
    }

    void askWsd()
    {
        const QString host = QString::fromStdString(m_plan.host);
        QHostAddress address;
        // A literal address is probed at once; a name is first looked up, with the search as
        // context, so the callback does not run once the search is deleted.
        if (address.setAddress(host)) {
            probe(address);
            return;
        }
        QHostInfo::lookupHost(host, this, [this](const QHostInfo& info) {
            const auto addresses = info.addresses();
            if (addresses.isEmpty()) {
                wsdFailed();
                return;
            }
            // IPv4 first: that is where WSD devices listen without fail.
            QHostAddress chosen = addresses.front();
            // When no IPv4 address is among the results, the first address returned is probed.
            for (const QHostAddress& candidate : addresses)
                if (candidate.protocol() == QAbstractSocket::IPv4Protocol) {
                    chosen = candidate;
                    break;
                }
            probe(chosen);
        });
    }

    void probe(const QHostAddress& address)
    {
        m_messageId = newMessageId();
        m_udp = new QUdpSocket(this);
        // A connected socket hears of a closed port at once, where an unconnected one waits.
        connect(m_udp, &QUdpSocket::connected, this, &Search::sendProbe);
        connect(m_udp, &QUdpSocket::readyRead, this, &Search::readProbeMatches);
        // A socket error fails WSD only while no GetMetadata has been asked; after that, the
        // metadata replies decide.
        connect(m_udp, &QUdpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            if (m_metadataPending == 0 && m_metadataAsked.empty())
                wsdFailed();
        });
        // The resend timer is connected only here, so resending begins with the first send after
        // connected.
        connect(&m_resend, &QTimer::timeout, this, &Search::sendProbe);
        // For UDP this only fixes the peer; connected then triggers the first send.
        m_udp->connectToHost(address, m_plan.wsdPort);
    }

    void sendProbe()
    {
        // Sending stops after kProbeSends sends, once a ProbeMatch has led to a GetMetadata
        // request, or once the socket is no longer connected.
        if (m_probesSent >= kProbeSends || !m_metadataAsked.empty() ||
            m_udp->state() != QAbstractSocket::ConnectedState) {
            m_resend.stop();
            return;
        }
        ++m_probesSent;
        m_udp->write(QByteArray::fromStdString(ScanServiceXml::wsdProbe(m_messageId)));
        m_resend.start(kProbeInterval);
    }

    void readProbeMatches()
    {
        // Readable with nothing to read: the host answered the probe with "port unreachable",
        // which Qt reads as no datagram rather than as an error. Nobody listens there.
        if (!m_udp->hasPendingDatagrams()) {
            m_udp->close();
            m_resend.stop();
            // When a GetMetadata request is still in flight, its reply decides WSD instead.
            if (m_metadataPending == 0)
                wsdFailed();
            return;
        }
        while (m_udp->hasPendingDatagrams()) {
            const QByteArray datagram = m_udp->receiveDatagram().data();
            // Every address of every match is asked; askMetadata skips any address seen before.
            for (const auto& match :
                 ScanServiceXml::wsdProbeMatches(datagram.toStdString(), m_messageId))
                for (const std::string& xaddr : match.xaddrs)
                    askMetadata(match.address, xaddr);
        }
    }

    void askMetadata(const std::string& device, const std::string& xaddr)
    {
        const QUrl url(QString::fromStdString(xaddr), QUrl::StrictMode);
        // Only http(s) addresses are asked, and each one at most once across all datagrams and
        // resends.
        if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https") ||
            !m_metadataAsked.insert(xaddr).second)
            return;
        QNetworkRequest get = request(url);
        get.setHeader(QNetworkRequest::ContentTypeHeader, "application/soap+xml; charset=utf-8");
        // m_metadataPending counts the requests in flight; WSD fails only when it falls to zero
        // without a scanner.
        ++m_metadataPending;
        const std::string message = ScanServiceXml::wsdGetMetadata(newMessageId(), device);
        watch(m_net.post(get, QByteArray::fromStdString(message)), [this](QNetworkReply& reply) {
            --m_metadataPending;
            const auto xml = body(reply);
            auto scanner = xml ? ScanServiceXml::wsdScanService(*xml) : std::nullopt;
            // The first GetMetadata reply that yields a scan service wins; later ones change
            // nothing.
            if (scanner && wsdOutcome().state != Outcome::Found) {
                // A service that gives no name is named after the searched host.
                if (scanner->name.empty())
                    scanner->name = m_plan.host;
                wsdOutcome().state = Outcome::Found;
                wsdOutcome().scanner = *scanner;
                decide();
            } else if (m_metadataPending == 0) {
                wsdFailed();
            }
        });
    }

    void decide()
    {
        // Outcomes are read in plan order, and a pending one holds the decision back even when a
        // later one has found a scanner, so an earlier URL is preferred to a later one, and eSCL
        // to WSD, when both answer in time.
        for (const Outcome& outcome : m_outcomes) {
            if (outcome.state == Outcome::Pending)
                return;
            if (outcome.state == Outcome::Found) {
                finish(outcome.scanner);
                return;
            }
        }
        finish(std::nullopt);
    }

    void timeUp()
    {
        // At the deadline, pending ways count as failed, so the first Found in plan order wins.
        for (const Outcome& outcome : m_outcomes)
            if (outcome.state == Outcome::Found) {
                finish(outcome.scanner);
                return;
            }
        finish(std::nullopt);
    }

    void finish(std::optional<NetworkScanner> scanner)
    {
        // Only the first call reports; a late reply or the deadline after an answer does nothing.
        if (m_finished)
            return;
        m_finished = true;
        m_deadline.stop();
        m_resend.stop();
        // A name that cleans to nothing would give a device name that fromDeviceName refuses, so
        // the host is used as the name.
        if (scanner && NetworkScanner::cleanName(scanner->name).empty())
            scanner->name = m_plan.host;
        // This runs on the worker thread; the report from start posts the result on to the probe's
        // thread.
        m_report(scanner);
    }

    QNetworkAccessManager& m_net;
    Plan m_plan;
    Report m_report;
    std::vector<Outcome> m_outcomes;
    QTimer m_deadline;
    QTimer m_resend;
    QUdpSocket* m_udp = nullptr;
    std::string m_messageId;
    int m_probesSent = 0;
    std::set<std::string> m_metadataAsked;
    int m_metadataPending = 0;
    bool m_finished = false;
};

} // namespace

// Lives on the probe's thread and runs one search at a time there.
class NetworkScannerProbe::Worker : public QObject {
public:
    void search(Plan plan, Report report)
    {
        // Dropping first keeps at most one live Search on the worker.
        drop();
        if (!m_net) {
            // Created here, on the worker thread, as a child of the worker, so it lives on the
            // thread where the searches use it.
            m_net = new QNetworkAccessManager(this);
            // Scanners are on the local network: never through a proxy.
            m_net->setProxy(QNetworkProxy::NoProxy);
        }
        m_search = new Search(*m_net, std::move(plan), std::move(report), this);
        m_search->start();
    }

    void drop()
    {
        // Not deleted at once: the search may be inside one of its own handlers.
        if (m_search)
            m_search->deleteLater();
        // m_search is a QPointer, so it also reads null once the search has been deleted some
        // other way.
        m_search = nullptr;
    }

private:
    QNetworkAccessManager* m_net = nullptr;
    QPointer<Search> m_search;
};

// The worker gets no parent, because moveToThread cannot move an object that has one.
NetworkScannerProbe::NetworkScannerProbe(QObject* parent) : QObject(parent), m_worker(new Worker)
{
    m_thread.setObjectName("network scanner probe");
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

NetworkScannerProbe::~NetworkScannerProbe()
{
    // Cancelling first keeps any report from being delivered; quit and wait then end the thread's
    // event loop, and the worker and any search under it are deleted with it.
    cancel();
    m_thread.quit();
    m_thread.wait();
}

void NetworkScannerProbe::start(const NetworkAddress& address)
{
    Plan plan;
    plan.esclUrls = address.esclUrls();
    plan.wsd = address.triesWsd();
    plan.host = address.bareHost();
    plan.wsdPort = m_wsdPort;
    plan.timeout = m_timeout;
    // Each start gets a new number; the report carries it back so finish can recognise an answer
    // from an older search.
    const int search = ++m_search;
    m_running = true;
    PostTo(m_worker, [this, worker = m_worker, search, plan]() mutable {
        worker->search(std::move(plan), [this, search](const std::optional<NetworkScanner>& found) {
            PostTo(this, [this, search, found] { finish(search, found); });
        });
    });
}

void NetworkScannerProbe::cancel()
{
    if (!m_running)
        return;
    // Raising the number makes finish ignore any answer already on its way.
    ++m_search;
    m_running = false;
    // The search is dropped on the worker thread, where it lives.
    PostTo(m_worker, [worker = m_worker] { worker->drop(); });
}

void NetworkScannerProbe::finish(int search, const std::optional<NetworkScanner>& scanner)
{
    // A search dropped since gives no answer.
    if (search != m_search || !m_running)
        return;
    // m_running is cleared before emitting, so a slot may start another search at once.
    m_running = false;
    if (scanner)
        emit found(*scanner);
    else
        emit notFound();
}

} // namespace pagewren
