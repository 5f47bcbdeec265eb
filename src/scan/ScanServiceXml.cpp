/*
 * Parses small XML answers into an in-memory tree and builds the eSCL and WS-Discovery messages
 * used to find a scanner by its address. parse turns a document into Element nodes whose
 * namespaces are reduced by plainNamespace, and each reader walks that tree by (namespace, name)
 * pairs, so prefixes never matter. The WSD functions form a chain: the id given to wsdProbe must
 * be passed to wsdProbeMatches, an XAddrs entry from a match is where the wsdGetMetadata request
 * is posted, and wsdScanService reads the answer. esclModel stands alone, reading a capabilities
 * document.
 */
#include "scan/ScanServiceXml.h"

#include <QRegularExpression>
#include <QString>
#include <QXmlStreamReader>

#include <cstring>
#include <memory>

namespace pagewren {

namespace {

constexpr const char* kEscl = "schemas.hp.com/imaging/escl/2011/05/03";
constexpr const char* kPwg = "www.pwg.org/schemas/2010/12/sm";
constexpr const char* kSoap11 = "schemas.xmlsoap.org/soap/envelope";
constexpr const char* kSoap12 = "www.w3.org/2003/05/soap-envelope";
constexpr const char* kDiscovery = "schemas.xmlsoap.org/ws/2005/04/discovery";
constexpr const char* kAddressing = "schemas.xmlsoap.org/ws/2004/08/addressing";
constexpr const char* kDevProf = "schemas.xmlsoap.org/ws/2006/02/devprof";
constexpr const char* kMex = "schemas.xmlsoap.org/ws/2004/09/mex";

// Devices write these namespaces with http or https and with or without a final slash.
QString plainNamespace(QStringView uri)
{
    QString plain = uri.toString();
    for (const char* scheme : {"http://", "https://"})
        if (plain.startsWith(QLatin1String(scheme)))
            plain.remove(0, static_cast<int>(std::strlen(scheme)));
    while (plain.endsWith('/'))
        plain.chop(1);
    return plain;
}

// A parsed document, small enough to hold whole: element names with their namespace, and the
// text directly inside each element.
struct Element {
    // The namespace after plainNamespace, so it compares equal to the constants above.
    QString space;
    QString name;
    // Every text chunk directly inside this element, concatenated; text inside children goes to
    // the children, so "<a>x<b/>y</a>" gives "a" the text "xy".
    QString text;
    std::vector<std::unique_ptr<Element>> children;

    bool is(const char* ns, const char* local) const
    {
        return name == QLatin1String(local) && space == QLatin1String(ns);
    }
    // The first matching child; later siblings of the same name are ignored.
    const Element* child(const char* ns, const char* local) const
    {
        for (const auto& element : children)
            if (element->is(ns, local))
                return element.get();
        return nullptr;
    }
    // The element at the end of a path of (namespace, name) steps; nullptr when missing.
    const Element* at(std::initializer_list<std::pair<const char*, const char*>> path) const
    {
        // An empty path gives this element itself.
        const Element* element = this;
        for (const auto& [ns, local] : path)
            if (!(element = element->child(ns, local)))
                return nullptr;
        return element;
    }
    // Trimmed, because the text also collects the whitespace that indents child elements.
    std::string value() const { return text.trimmed().toStdString(); }
};

// The whole document or nullptr on any reader error, even when a partial tree was built. open
// holds raw pointers into the tree owned by root; they stay valid because moving a unique_ptr in a
// growing vector does not move the Element it owns.
std::unique_ptr<Element> parse(const std::string& xml)
{
    // fromRawData does not copy, so xml must outlive the reader, which it does within this call.
    QXmlStreamReader reader(QByteArray::fromRawData(xml.data(), static_cast<int>(xml.size())));
    std::unique_ptr<Element> root;
    std::vector<Element*> open;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            auto element = std::make_unique<Element>();
            element->space = plainNamespace(reader.namespaceUri());
            element->name = reader.name().toString();
            Element* raw = element.get();
            // The first start element becomes the root; every later one is attached to the
            // innermost open element.
            if (open.empty())
                root = std::move(element);
            else
                open.back()->children.push_back(std::move(element));
            open.push_back(raw);
            break;
        }
        case QXmlStreamReader::EndElement:
            open.pop_back();
            break;
        case QXmlStreamReader::Characters:
            if (!open.empty())
                open.back()->text += reader.text();
            break;
        default:
            break;
        }
    }
    if (reader.hasError() || !root)
        return nullptr;
    return root;
}

const Element* soapBody(const Element& root)
{
    // SOAP 1.2 is tried before 1.1; Body must be a direct child of the Envelope.
    for (const char* soap : {kSoap12, kSoap11})
        if (root.is(soap, "Envelope"))
            return root.child(soap, "Body");
    return nullptr;
}

const Element* soapHeader(const Element& root)
{
    for (const char* soap : {kSoap12, kSoap11})
        if (root.is(soap, "Envelope"))
            return root.child(soap, "Header");
    return nullptr;
}

// Splits on whitespace runs and drops empty pieces, so " a  b " gives two words.
std::vector<std::string> words(const QString& text)
{
    std::vector<std::string> result;
    for (const QString& word : text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
        result.push_back(word.toStdString());
    return result;
}

} // namespace

// nullptr from parse and a root other than the eSCL ScannerCapabilities both give nullopt; a
// missing MakeAndModel, looked for only as a direct child of the root, gives "".
std::optional<std::string> ScanServiceXml::esclModel(const std::string& xml)
{
    const auto root = parse(xml);
    if (!root || !root->is(kEscl, "ScannerCapabilities"))
        return std::nullopt;
    const Element* model = root->child(kPwg, "MakeAndModel");
    return model ? model->value() : std::string();
}

// The same messageId must reach wsdProbeMatches, which compares it with the answer's RelatesTo.
std::string ScanServiceXml::wsdProbe(const std::string& messageId)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\""
           " xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
           " xmlns:wsd=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\""
           " xmlns:wsdp=\"http://schemas.xmlsoap.org/ws/2006/02/devprof\">"
           "<soap:Header>"
           "<wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</wsa:Action>"
           "<wsa:MessageID>" +
           messageId +
           "</wsa:MessageID>"
           "<wsa:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</wsa:To>"
           "</soap:Header>"
           "<soap:Body><wsd:Probe><wsd:Types>wsdp:Device</wsd:Types></wsd:Probe></soap:Body>"
           "</soap:Envelope>";
}

std::vector<ScanServiceXml::ProbeMatch>
ScanServiceXml::wsdProbeMatches(const std::string& xml, const std::string& messageId)
{
    std::vector<ProbeMatch> matches;
    const auto root = parse(xml);
    const Element* body = root ? soapBody(*root) : nullptr;
    const Element* header = root ? soapHeader(*root) : nullptr;
    const Element* list = body ? body->child(kDiscovery, "ProbeMatches") : nullptr;
    if (!list)
        return matches;
    // An answer to somebody else's probe says nothing about this one.
    const Element* relatesTo = header ? header->child(kAddressing, "RelatesTo") : nullptr;
    // A header without RelatesTo is accepted; only a RelatesTo naming another id rejects the
    // answer.
    if (relatesTo && relatesTo->value() != messageId)
        return matches;
    for (const auto& element : list->children) {
        if (!element->is(kDiscovery, "ProbeMatch"))
            continue;
        ProbeMatch match;
        if (const Element* address =
                element->at({{kAddressing, "EndpointReference"}, {kAddressing, "Address"}}))
            match.address = address->value();
        if (const Element* xaddrs = element->child(kDiscovery, "XAddrs"))
            match.xaddrs = words(xaddrs->text);
        // A match without transport addresses is dropped since there is nowhere to post the
        // metadata request; a missing endpoint address leaves address empty and is kept.
        if (!match.xaddrs.empty())
            matches.push_back(std::move(match));
    }
    return matches;
}

std::string ScanServiceXml::wsdGetMetadata(const std::string& messageId, const std::string& device)
{
    // Escaped so characters such as & and < in the device address stay legal inside the To
    // element.
    const QString to = QString::fromStdString(device).toHtmlEscaped();
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\""
           " xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\">"
           "<soap:Header>"
           "<wsa:Action>http://schemas.xmlsoap.org/ws/2004/09/transfer/Get</wsa:Action>"
           "<wsa:MessageID>" +
           messageId + "</wsa:MessageID><wsa:To>" + to.toStdString() +
           "</wsa:To>"
           "<wsa:ReplyTo><wsa:Address>"
           "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous"
           "</wsa:Address></wsa:ReplyTo>"
           "</soap:Header><soap:Body/></soap:Envelope>";
}

// Manufacturer and model are taken from the first section that gives each, across all sections;
// the endpoint comes from the first Hosted service whose Types text contains "ScannerServiceType"
// and whose address is http or https.
std::optional<NetworkScanner> ScanServiceXml::wsdScanService(const std::string& xml)
{
    const auto root = parse(xml);
    const Element* body = root ? soapBody(*root) : nullptr;
    const Element* metadata = body ? body->child(kMex, "Metadata") : nullptr;
    if (!metadata)
        return std::nullopt;
    std::string manufacturer;
    std::string model;
    std::optional<std::string> endpoint;
    for (const auto& section : metadata->children) {
        if (!section->is(kMex, "MetadataSection"))
            continue;
        if (const Element* thisModel = section->child(kDevProf, "ThisModel")) {
            if (const Element* maker = thisModel->child(kDevProf, "Manufacturer");
                maker && manufacturer.empty())
                manufacturer = maker->value();
            if (const Element* name = thisModel->child(kDevProf, "ModelName");
                name && model.empty())
                model = name->value();
        }
        const Element* relationship = section->child(kDevProf, "Relationship");
        // Once an endpoint is found, later Relationship sections are skipped, but ThisModel above
        // is still read from them.
        if (!relationship || endpoint)
            continue;
        for (const auto& hosted : relationship->children) {
            const Element* types =
                hosted->is(kDevProf, "Hosted") ? hosted->child(kDevProf, "Types") : nullptr;
            // A substring test, so a prefixed type such as "x:ScannerServiceType" among other
            // types matches.
            if (!types || !types->text.contains("ScannerServiceType"))
                continue;
            const Element* address =
                hosted->at({{kAddressing, "EndpointReference"}, {kAddressing, "Address"}});
            const std::string url = address ? address->value() : "";
            // rfind with position 0 tests for a prefix; a service address that is not a URL is
            // skipped and the search goes on with the next Hosted entry.
            if (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0) {
                endpoint = url;
                break;
            }
        }
    }
    if (!endpoint)
        return std::nullopt;
    NetworkScanner scanner;
    scanner.protocol = NetworkScanner::Protocol::Wsd;
    scanner.url = *endpoint;
    // Models often repeat their maker's name.
    if (!manufacturer.empty() && model.rfind(manufacturer, 0) != 0)
        scanner.name = model.empty() ? manufacturer : manufacturer + " " + model;
    else
        scanner.name = model;
    return scanner;
}

} // namespace pagewren
