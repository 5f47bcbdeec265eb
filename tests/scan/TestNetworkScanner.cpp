// Network scanners added by address: what an address stands for, how a scanner is named and
// stored, and finding one against scanners of ours on the loopback.
#include "scan/NetworkScanner.h"

#include "EsclServer.h"
#include "TestHome.h"
#include "WsdScanner.h"
#include "platform/SystemEnvironment.h"
#include "platform/XdgFolders.h"
#include "scan/NetworkAddress.h"
#include "scan/NetworkHeartbeat.h"
#include "scan/NetworkScannerList.h"
#include "scan/NetworkScannerProbe.h"
#include "scan/ScanServiceXml.h"
#include "settings/AppCache.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <QUdpSocket>

#include <atomic>
#include <chrono>
#include <thread>

namespace pagewren {
namespace {

using Texts = std::vector<std::string>;
using namespace std::chrono_literals;

TEST(NetworkAddress, GivesTheUrlsToTryBestFirst)
{
    struct Case {
        const char* text;
        Texts urls;
        bool wsd;
    };
    const Case cases[] = {
        {"scanner.local",
         {"http://scanner.local/eSCL/", "http://scanner.local/escl/",
          "http://scanner.local:8080/eSCL/", "http://scanner.local:8080/escl/",
          "https://scanner.local/eSCL/", "https://scanner.local/escl/"},
         true},
        {"  192.168.1.20:9095 ",
         {"http://192.168.1.20:9095/eSCL/", "http://192.168.1.20:9095/escl/",
          "https://192.168.1.20:9095/eSCL/", "https://192.168.1.20:9095/escl/"},
         true},
        {"Printer-3.Office.example:80",
         {"http://printer-3.office.example:80/eSCL/", "http://printer-3.office.example:80/escl/",
          "https://printer-3.office.example:80/eSCL/", "https://printer-3.office.example:80/escl/"},
         true},
        {"[fe80::1]:8080",
         {"http://[fe80::1]:8080/eSCL/", "http://[fe80::1]:8080/escl/",
          "https://[fe80::1]:8080/eSCL/", "https://[fe80::1]:8080/escl/"},
         true},
        {"2001:db8::7",
         {"http://[2001:db8::7]/eSCL/", "http://[2001:db8::7]/escl/",
          "http://[2001:db8::7]:8080/eSCL/", "http://[2001:db8::7]:8080/escl/",
          "https://[2001:db8::7]/eSCL/", "https://[2001:db8::7]/escl/"},
         true},
        // A URL names the service: only it is asked, and WSD is not.
        {"http://192.168.1.20:8080/eSCL", {"http://192.168.1.20:8080/eSCL/"}, false},
        {"HTTPS://192.168.1.20/ipp/escl/", {"https://192.168.1.20/ipp/escl/"}, false},
        {"http://192.168.1.20/eSCL/ScannerCapabilities", {"http://192.168.1.20/eSCL/"}, false},
        {"https://192.168.1.20",
         {"https://192.168.1.20/eSCL/", "https://192.168.1.20/escl/"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto address = NetworkAddress::parse(c.text);
        ASSERT_TRUE(address);
        EXPECT_EQ(address->esclUrls(), c.urls);
        EXPECT_EQ(address->triesWsd(), c.wsd);
    }
    EXPECT_EQ(NetworkAddress::parse(" [fe80::1]:8080")->bareHost(), "fe80::1");
    EXPECT_EQ(NetworkAddress::parse(" scanner.local ")->text(), "scanner.local");
}

TEST(NetworkAddress, RefusesWhatIsNoAddress)
{
    for (const char* text :
         {"", "   ", "two words", "ftp://192.168.1.20/", "scanner:port", "scanner:99999", "http://",
          "user@scanner", "http://user:secret@scanner/eSCL", "scanner/eSCL",
          "http://scanner/eSCL?x=1", "-scanner", "scan_ner..local", "[fe80::1", "::1]:80"})
        EXPECT_FALSE(NetworkAddress::parse(text)) << text;
}

TEST(NetworkScannerNames, DeviceAndShownNamesGoBothWays)
{
    const NetworkScanner escl{NetworkScanner::Protocol::Escl, "HP OfficeJet 8010",
                              "http://192.168.1.20:8080/eSCL/"};
    EXPECT_EQ(escl.deviceName(), "airscan:escl:HP OfficeJet 8010:http://192.168.1.20:8080/eSCL/");
    EXPECT_EQ(escl.shownName(), "eSCL HP OfficeJet 8010 (airscan:escl:HP OfficeJet "
                                "8010:http://192.168.1.20:8080/eSCL/)");
    const NetworkScanner wsd{NetworkScanner::Protocol::Wsd, "Canon: MF 4 \n",
                             "http://[fe80::1]:5358/WSDScanner"};
    // sane-airscan ends the name at its first colon; line breaks would split the stored list.
    EXPECT_EQ(wsd.deviceName(), "airscan:wsd:Canon  MF 4:http://[fe80::1]:5358/WSDScanner");

    for (const NetworkScanner& scanner : {escl, wsd}) {
        for (const std::string& name : {scanner.deviceName(), scanner.shownName()}) {
            SCOPED_TRACE(name);
            const auto back = NetworkScanner::fromShownName(name);
            ASSERT_TRUE(back);
            EXPECT_EQ(back->protocol, scanner.protocol);
            EXPECT_EQ(back->name, NetworkScanner::cleanName(scanner.name));
            EXPECT_EQ(back->url, scanner.url);
        }
    }
    // Discovered scanners and every other device are not scanners added by address.
    for (const char* other :
         {"airscan:e0:HP OfficeJet 8010", "eSCL HP (airscan:e0:HP)", "test:0",
          "Noname frontend-tester (test:0)", "airscan:ipp:X:http://h/", "airscan:escl::http://h/",
          "airscan:escl:X:ftp://h/", "airscan:escl:X:", "airscan:escl:X"})
        EXPECT_FALSE(NetworkScanner::fromShownName(other)) << other;
}

TEST(NetworkScannerNames, SameScannerIsTheSameServiceUrl)
{
    const auto escl = [](const char* url) {
        return NetworkScanner{NetworkScanner::Protocol::Escl, "any", url};
    };
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"http://192.168.1.20/eSCL/", "http://192.168.1.20/eSCL/", true},
        {"http://192.168.1.20/eSCL/", "HTTP://192.168.1.20:80/eSCL", true},
        {"https://Scanner.Local/eSCL/", "https://scanner.local:443/eSCL/", true},
        {"http://192.168.1.20/eSCL/", "http://192.168.1.20/escl/", false},
        {"http://192.168.1.20/eSCL/", "https://192.168.1.20/eSCL/", false},
        {"http://192.168.1.20:8080/eSCL/", "http://192.168.1.20/eSCL/", false},
        {"http://192.168.1.20/eSCL/", "http://192.168.1.21/eSCL/", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(escl(c.a).sameScanner(escl(c.b)), c.same) << c.a << " " << c.b;
    NetworkScanner wsd = escl("http://192.168.1.20/eSCL/");
    wsd.protocol = NetworkScanner::Protocol::Wsd;
    EXPECT_FALSE(wsd.sameScanner(escl("http://192.168.1.20/eSCL/")));
}

TEST(ScanServiceXml, ReadsTheScannersModelFromItsCapabilities)
{
    struct Case {
        const char* name;
        std::string xml;
        std::optional<std::string> model;
    };
    const test::EsclServer loopback(16, 16, "Loop 7");
    const Case cases[] = {
        {"the loopback scanner's", loopback.capabilities(), "Loop 7"},
        {"other prefixes",
         "<?xml version=\"1.0\"?><c:ScannerCapabilities "
         "xmlns:c=\"http://schemas.hp.com/imaging/escl/2011/05/03\" "
         "xmlns=\"http://www.pwg.org/schemas/2010/12/sm\"><Version>2.6</Version>"
         "<MakeAndModel> Brother MFC-L2710DW </MakeAndModel></c:ScannerCapabilities>",
         "Brother MFC-L2710DW"},
        {"no model",
         "<scan:ScannerCapabilities xmlns:scan=\"http://schemas.hp.com/imaging/escl/"
         "2011/05/03\"/>",
         ""},
        {"a model outside the namespace",
         "<scan:ScannerCapabilities xmlns:scan=\"http://schemas.hp.com/imaging/escl/2011/05/03\">"
         "<MakeAndModel>X</MakeAndModel></scan:ScannerCapabilities>",
         ""},
        {"a web page", "<html><body>Printer home page</body></html>", std::nullopt},
        {"the right name in another namespace",
         "<ScannerCapabilities xmlns=\"urn:other\"><MakeAndModel>X</MakeAndModel>"
         "</ScannerCapabilities>",
         std::nullopt},
        {"cut short",
         "<scan:ScannerCapabilities xmlns:scan=\"http://schemas.hp.com/imaging/escl/2011/05/03\">"
         "<pwg:MakeAndModel",
         std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScanServiceXml::esclModel(c.xml), c.model) << c.name;
}

TEST(ScanServiceXml, ReadsWsdAnswers)
{
    const std::string id = "urn:uuid:1";
    const std::string match =
        "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
        "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
        "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><s:Header>"
        "<a:RelatesTo>RELATES</a:RelatesTo></s:Header><s:Body><d:ProbeMatches><d:ProbeMatch>"
        "<a:EndpointReference><a:Address>urn:uuid:dev</a:Address></a:EndpointReference>"
        "<d:XAddrs> http://10.0.0.5:5357/dev  http://[fe80::5]:5357/dev </d:XAddrs>"
        "</d:ProbeMatch></d:ProbeMatches></s:Body></s:Envelope>";
    const auto withRelatesTo = [&](const std::string& relates) {
        return std::string(match).replace(match.find("RELATES"), 7, relates);
    };
    const auto matches = ScanServiceXml::wsdProbeMatches(withRelatesTo(id), id);
    ASSERT_EQ(matches.size(), 1U);
    EXPECT_EQ(matches[0].address, "urn:uuid:dev");
    EXPECT_EQ(matches[0].xaddrs, (Texts{"http://10.0.0.5:5357/dev", "http://[fe80::5]:5357/dev"}));
    EXPECT_TRUE(ScanServiceXml::wsdProbeMatches(withRelatesTo("urn:uuid:2"), id).empty());
    EXPECT_TRUE(ScanServiceXml::wsdProbeMatches(ScanServiceXml::wsdProbe(id), id).empty());

    // The probe and the metadata request are well-formed and carry their message ID.
    for (const std::string& sent :
         {ScanServiceXml::wsdProbe(id), ScanServiceXml::wsdGetMetadata(id, "urn:uuid:<&>")}) {
        EXPECT_NE(sent.find("<wsa:MessageID>" + id + "</wsa:MessageID>"), std::string::npos);
        EXPECT_FALSE(ScanServiceXml::esclModel(sent)) << "parsed as XML, not a scanner";
    }

    const auto metadata = [](const std::string& maker, const std::string& model,
                             const std::string& hosted) {
        return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
               "xmlns:a=\"https://schemas.xmlsoap.org/ws/2004/08/addressing\" "
               "xmlns:m=\"http://schemas.xmlsoap.org/ws/2004/09/mex\" "
               "xmlns:p=\"http://schemas.xmlsoap.org/ws/2006/02/devprof/\"><s:Body><m:Metadata>"
               "<m:MetadataSection><p:ThisModel><p:Manufacturer>" +
               maker + "</p:Manufacturer><p:ModelName>" + model +
               "</p:ModelName></p:ThisModel></m:MetadataSection><m:MetadataSection>"
               "<p:Relationship>" +
               hosted + "</p:Relationship></m:MetadataSection></m:Metadata></s:Body></s:Envelope>";
    };
    const auto hosted = [](const std::string& address, const std::string& types) {
        return "<p:Hosted><a:EndpointReference><a:Address>" + address +
               "</a:Address></a:EndpointReference><p:Types>" + types + "</p:Types></p:Hosted>";
    };
    struct Case {
        const char* name;
        std::string xml;
        std::optional<std::string> url;
        std::string scannerName;
    };
    const Case cases[] = {
        {"scanner after printer",
         metadata("HP", "OfficeJet 8010",
                  hosted("http://10.0.0.5:3911/print", "print:PrinterServiceType") +
                      hosted("http://10.0.0.5:3911/scan", "scan:ScannerServiceType")),
         "http://10.0.0.5:3911/scan", "HP OfficeJet 8010"},
        {"model repeats the maker",
         metadata("Canon", "Canon MF 4", hosted("http://10.0.0.6/wsd", "x:ScannerServiceType")),
         "http://10.0.0.6/wsd", "Canon MF 4"},
        {"no model", metadata("", "", hosted("http://10.0.0.6/wsd", "x:ScannerServiceType")),
         "http://10.0.0.6/wsd", ""},
        {"printer only",
         metadata("HP", "LaserJet", hosted("http://10.0.0.5/print", "print:PrinterServiceType")),
         std::nullopt, ""},
        {"scanner at an address that is no URL",
         metadata("HP", "X", hosted("urn:uuid:scan", "scan:ScannerServiceType")), std::nullopt, ""},
        {"not metadata", match, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto scanner = ScanServiceXml::wsdScanService(c.xml);
        ASSERT_EQ(scanner.has_value(), c.url.has_value());
        if (!scanner)
            continue;
        EXPECT_EQ(scanner->protocol, NetworkScanner::Protocol::Wsd);
        EXPECT_EQ(scanner->url, *c.url);
        EXPECT_EQ(scanner->name, c.scannerName);
    }
}

class NetworkScannerListTest : public test::HomeTest {
protected:
    std::unique_ptr<TApplicationCache> openCache()
    {
        auto cache = std::make_unique<TApplicationCache>(folders);
        cache->AutoSave = true;
        return cache;
    }

    static NetworkScanner escl(const std::string& name, const std::string& url)
    {
        return NetworkScanner{NetworkScanner::Protocol::Escl, name, url};
    }

    static Texts urls(const std::vector<NetworkScanner>& scanners)
    {
        Texts result;
        for (const auto& scanner : scanners)
            result.push_back(scanner.url);
        return result;
    }

    SystemEnvironment environment;
    XdgFolders folders{environment};
};

TEST_F(NetworkScannerListTest, AddsOnceRemovesAndSurvivesARestart)
{
    {
        auto cache = openCache();
        NetworkScannerList list(*cache);
        EXPECT_TRUE(list.scanners().empty());
        EXPECT_TRUE(list.add(escl("Office", "http://10.0.0.5/eSCL/")));
        EXPECT_TRUE(list.add(escl("Hall", "https://10.0.0.6/eSCL/")));
        EXPECT_TRUE(list.add(
            NetworkScanner{NetworkScanner::Protocol::Wsd, "Hall", "https://10.0.0.6/eSCL/"}));
        // The same scanner written another way is not stored twice, and keeps its first name.
        EXPECT_FALSE(list.add(escl("Office again", "HTTP://10.0.0.5:80/eSCL")));
        EXPECT_EQ(list.find(escl("", "http://10.0.0.5/eSCL"))->name, "Office");
        EXPECT_FALSE(list.find(escl("", "http://10.0.0.7/eSCL")));
    }
    {
        auto cache = openCache();
        NetworkScannerList list(*cache);
        const auto scanners = list.scanners();
        ASSERT_EQ(scanners.size(), 3U);
        EXPECT_EQ(scanners[0].name, "Office");
        EXPECT_EQ(scanners[2].protocol, NetworkScanner::Protocol::Wsd);
        EXPECT_TRUE(list.remove(escl("x", "http://10.0.0.5/eSCL")));
        EXPECT_FALSE(list.remove(escl("x", "http://10.0.0.5/eSCL")));
    }
    {
        auto cache = openCache();
        NetworkScannerList list(*cache);
        EXPECT_EQ(urls(list.scanners()),
                  (Texts{"https://10.0.0.6/eSCL/", "https://10.0.0.6/eSCL/"}));
        list.remove(escl("", "https://10.0.0.6/eSCL/"));
        list.remove(NetworkScanner{NetworkScanner::Protocol::Wsd, "", "https://10.0.0.6/eSCL/"});
        EXPECT_TRUE(list.scanners().empty());
    }
    // The last one gone takes the setting with it: nothing is left to bring the list back.
    auto cache = openCache();
    EXPECT_EQ(cache->getVar(NetworkScannerList::kKey), "");
    EXPECT_EQ(cache->ToXML().find(NetworkScannerList::kKey), std::string::npos);
}

TEST_F(NetworkScannerListTest, LinesThatNameNoScannerAreSkipped)
{
    auto cache = openCache();
    cache->setVar(NetworkScannerList::kKey,
                  "airscan:escl:A:http://10.0.0.5/eSCL/\r\n\nnonsense\nairscan:e0:Discovered\n"
                  "airscan:escl:A again:http://10.0.0.5/eSCL\nairscan:wsd:B:http://10.0.0.6/s");
    EXPECT_EQ(urls(NetworkScannerList(*cache).scanners()),
              (Texts{"http://10.0.0.5/eSCL/", "http://10.0.0.6/s"}));
}

// Finding scanners on the loopback. WSD discovery goes to a UDP port of the test's choosing, never
// to the standard one.
class ProbeTest : public test::HomeTest {
protected:
    struct Outcome {
        bool ended = false;
        std::optional<NetworkScanner> scanner;
    };

    Outcome find(const std::string& text)
    {
        const auto address = NetworkAddress::parse(text);
        EXPECT_TRUE(address) << text;
        Outcome outcome;
        if (!address)
            return outcome;
        QEventLoop loop;
        QObject::connect(&probe, &NetworkScannerProbe::found, &loop,
                         [&](const NetworkScanner& scanner) {
                             outcome = {true, scanner};
                             loop.quit();
                         });
        QObject::connect(&probe, &NetworkScannerProbe::notFound, &loop, [&] {
            outcome = {true, std::nullopt};
            loop.quit();
        });
        QTimer::singleShot(60s, &loop, &QEventLoop::quit);
        probe.start(*address);
        EXPECT_TRUE(probe.isRunning());
        loop.exec();
        EXPECT_FALSE(probe.isRunning());
        return outcome;
    }

    // A UDP port with nothing behind it: a probe sent there is refused at once.
    static std::uint16_t closedUdpPort()
    {
        QUdpSocket socket;
        socket.bind(QHostAddress::LocalHost, 0);
        return socket.localPort();
    }

    static std::string hostPort(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

    NetworkScannerProbe probe;
};

TEST_F(ProbeTest, FindsTheScannerOrSaysNoneAnswered)
{
    test::EsclServer escl(120, 160, "Loopback Scanner 3000");
    test::WsdScanner wsd("Loopback", "Loopback WSD 9");
    test::LoopbackHttpServer webPage([](const test::HttpRequest&) {
        return test::HttpResponse{200, {{"Content-Type", "text/html"}}, "<html>Welcome</html>"};
    });
    test::LoopbackHttpServer silent([](const test::HttpRequest&) { return std::nullopt; });
    test::LoopbackHttpServer switchedOff([](const test::HttpRequest&) { return std::nullopt; });
    switchedOff.refuseConnections();
    const std::uint16_t noWsd = closedUdpPort();

    struct Case {
        const char* name;
        std::string address;
        std::uint16_t wsdPort;
        std::optional<NetworkScanner> found;
    };
    const NetworkScanner esclScanner{NetworkScanner::Protocol::Escl, "Loopback Scanner 3000",
                                     escl.url()};
    const NetworkScanner wsdScanner{NetworkScanner::Protocol::Wsd, "Loopback WSD 9",
                                    wsd.serviceUrl()};
    const Case cases[] = {
        {"host and port", hostPort(escl.port()), noWsd, esclScanner},
        {"the service's URL", "http://127.0.0.1:" + std::to_string(escl.port()) + "/eSCL", noWsd,
         esclScanner},
        {"eSCL before WSD", hostPort(escl.port()), wsd.discoveryPort(), esclScanner},
        {"WSD when eSCL is not there", hostPort(webPage.port()), wsd.discoveryPort(), wsdScanner},
        {"a web server that is no scanner", hostPort(webPage.port()), noWsd, std::nullopt},
        {"a wrong path", "http://127.0.0.1:" + std::to_string(escl.port()) + "/ipp/", noWsd,
         std::nullopt},
        {"connections refused", hostPort(switchedOff.port()), noWsd, std::nullopt},
        {"nothing answers", hostPort(silent.port()), noWsd, std::nullopt},
    };
    probe.setTimeout(2s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        probe.setWsdPort(c.wsdPort);
        const Outcome outcome = find(c.address);
        ASSERT_TRUE(outcome.ended);
        ASSERT_EQ(outcome.scanner.has_value(), c.found.has_value());
        if (!c.found)
            continue;
        EXPECT_EQ(outcome.scanner->protocol, c.found->protocol);
        EXPECT_EQ(outcome.scanner->name, c.found->name);
        EXPECT_EQ(outcome.scanner->url, c.found->url);
    }
    EXPECT_GT(wsd.probesHeard(), 0);
}

TEST_F(ProbeTest, ACancelledSearchGivesNoAnswerAndTheNextOneDoes)
{
    test::LoopbackHttpServer silent([](const test::HttpRequest&) { return std::nullopt; });
    test::EsclServer escl;
    probe.setWsdPort(closedUdpPort());
    int answers = 0;
    QObject::connect(&probe, &NetworkScannerProbe::notFound, [&] { ++answers; });
    probe.start(*NetworkAddress::parse(hostPort(silent.port())));
    probe.cancel();
    EXPECT_FALSE(probe.isRunning());

    // Restarting drops the search before without a word, too.
    probe.start(*NetworkAddress::parse(hostPort(silent.port())));
    const Outcome outcome = find(hostPort(escl.port()));
    ASSERT_TRUE(outcome.scanner);
    EXPECT_EQ(outcome.scanner->url, escl.url());
    QEventLoop settle;
    QTimer::singleShot(200ms, &settle, &QEventLoop::quit);
    settle.exec();
    EXPECT_EQ(answers, 0);
}

TEST(NetworkHeartbeat, CountsOnlyWhatAnswers)
{
    test::LoopbackHttpServer web([](const test::HttpRequest& request) {
        return test::HttpResponse{request.path == "/eSCL/ScannerStatus" ? 200 : 404, {}, ""};
    });
    test::LoopbackHttpServer silent([](const test::HttpRequest&) { return std::nullopt; });
    test::LoopbackHttpServer switchedOff([](const test::HttpRequest&) { return std::nullopt; });
    switchedOff.refuseConnections();
    const auto at = [](const test::LoopbackHttpServer& server, const std::string& path) {
        return NetworkHeartbeat::targetOf(server.origin() + path);
    };
    auto refusedCounts = at(switchedOff, "/");
    refusedCounts.refusedAnswers = true;
    struct Case {
        const char* name;
        NetworkHeartbeat::Target target;
        bool answers;
    };
    const Case cases[] = {
        {"a status", at(web, "/eSCL/ScannerStatus"), true},
        {"an error is an answer too", at(web, "/nothing"), true},
        {"accepted, never answered", at(silent, "/"), false},
        {"refused", at(switchedOff, "/"), false},
        {"refused by a host that is there", refusedCounts, true},
        {"no host", NetworkHeartbeat::Target{}, false},
    };
    const std::atomic<bool> stop{false};
    for (const Case& c : cases)
        EXPECT_EQ(NetworkHeartbeat::answers(c.target, 1500ms, stop), c.answers) << c.name;

    const auto target = NetworkHeartbeat::targetOf("https://[fe80::1]/eSCL/ScannerStatus");
    EXPECT_EQ(target.host, "fe80::1");
    EXPECT_EQ(target.port, 443);
    EXPECT_EQ(target.path, "/eSCL/ScannerStatus");
    EXPECT_EQ(NetworkHeartbeat::targetOf("http://10.0.0.5:8080").path, "/");

    // Running, it counts the answers as they come.
    auto answers = std::make_shared<std::atomic<std::uint64_t>>(0);
    {
        NetworkHeartbeat heartbeat(at(web, "/eSCL/ScannerStatus"), answers, 50ms, 1s);
        for (int wait = 0; wait < 600 && answers->load() < 3; ++wait)
            std::this_thread::sleep_for(100ms);
    }
    EXPECT_GE(answers->load(), 3U);
}

} // namespace
} // namespace pagewren
