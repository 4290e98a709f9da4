// The settings file: what each key sets and each bad line refuses (the parser alone), then
// what a library loaded with a file does (every export refuses a refused file and sends
// nothing), then the two https-only rules on the way out: no gateway weaker than the
// endpoint, and with require_tls no plain http at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "abi/export_calls.h"
#include "abi/version.h"
#include "corvane.h"
#include "diag/log.h"
#include "pipeline/http.h"
#include "settings/settings.h"
#include "support/environment.h"
#include "support/fixture.h"
#include "support/flow_clock.h"

namespace corvane {
namespace {

using test::Json;

// --- the parser ----------------------------------------------------------------------------

constexpr char kFile[] = "/etc/till/corvane.ini";

Settings Defaults() {
  Settings defaults;
  defaults.service = {"http://127.0.0.1:8810", "P0", "S0"};
  defaults.meanings = {{"Success", "Refund"}, {"Revoked"}, {"3001"}, {"3003"}, {"3004"}};
  return defaults;
}

struct ParseCase {
  std::string name;
  std::string text;
  int line;             // 0: accepted
  std::string problem;  // what the refusal's problem starts with
  std::function<void(const Settings&)> check = [](const Settings&) {};
};

std::vector<ParseCase> ParseCases() {
  const auto bad = [](std::string name, std::string text, int line, std::string problem) {
    return ParseCase{std::move(name), std::move(text), line, std::move(problem)};
  };
  return {
      {"Empty", "", 0, "",
       [](const Settings& s) {
         EXPECT_EQ(s.service.endpoint, "http://127.0.0.1:8810");
         EXPECT_EQ(s.transport.io_seconds, unsigned{CORVANE_IO_TIMEOUT_SECONDS});
         EXPECT_FALSE(s.transport.require_tls);
         EXPECT_FALSE(s.transport.proxy);
         EXPECT_EQ(s.log.level, LogLevel::kOff);
       }},
      {"Service",
       "; an operator's\n[service]\nendpoint = https://pay.example.com:8443\n"
       "primary_service_id=Ab12\n  secondary_service_id\t=  Zz9  \n",
       0, "",
       [](const Settings& s) {
         EXPECT_EQ(s.service.endpoint, "https://pay.example.com:8443");
         EXPECT_EQ(s.service.primary_service_id, "Ab12");
         EXPECT_EQ(s.service.secondary_service_id, "Zz9");
       }},
      {"BomAndCrLf", "\xEF\xBB\xBF[service]\r\nendpoint=http://[::1]:9\r\n# done\r\n", 0, "",
       [](const Settings& s) { EXPECT_EQ(s.service.endpoint, "http://[::1]:9"); }},
      {"Timeouts", "[timeouts]\nconnect_seconds=1\nio_seconds=3600\n", 0, "",
       [](const Settings& s) {
         EXPECT_EQ(s.transport.connect_seconds, 1u);
         EXPECT_EQ(s.transport.io_seconds, 3600u);
       }},
      {"TlsRelativeCaFile",
       "[service]\nendpoint=https://h\n[tls]\nca_file=certs/ca.pem\nrequire=yes\n", 0, "",
       [](const Settings& s) {
         EXPECT_EQ(s.ca_file, "/etc/till/certs/ca.pem");
         EXPECT_EQ(s.ca_file_line, 4);
         EXPECT_TRUE(s.transport.require_tls);
       }},
      {"TlsAbsoluteCaFiles", "[tls]\nca_file=/opt/ca.pem\nrequire=no\n", 0, "",
       [](const Settings& s) {
         EXPECT_EQ(s.ca_file, "/opt/ca.pem");
         EXPECT_FALSE(s.transport.require_tls);
       }},
      {"WindowsDrivePath", "[log]\nfile=C:\\logs\\corvane.log\n", 0, "",
       [](const Settings& s) { EXPECT_EQ(s.log.file, "C:\\logs\\corvane.log"); }},
      {"Proxy",
       "[proxy]\nurl=http://till%40shop:p%3Ass%20w@Proxy.LAN:3128/\nbypass=a.lan, B.lan  "
       "10.0.0.1\n",
       0, "",
       [](const Settings& s) {
         ASSERT_TRUE(s.transport.proxy);
         EXPECT_EQ(s.transport.proxy->host, "proxy.lan");
         EXPECT_EQ(s.transport.proxy->port, 3128);
         EXPECT_EQ(s.transport.proxy->credentials, "till@shop:p:ss w");
         EXPECT_EQ(s.transport.proxy->bypass,
                   (std::vector<std::string>{"a.lan", "b.lan", "10.0.0.1"}));
       }},
      {"ProxyWithoutCredentials", "[proxy]\nurl=http://[fd00::1]:8080\n", 0, "",
       [](const Settings& s) {
         ASSERT_TRUE(s.transport.proxy);
         EXPECT_EQ(s.transport.proxy->host, "fd00::1");
         EXPECT_EQ(s.transport.proxy->credentials, "");
       }},
      {"ProxyPasswordPercentEncoded",
       "[proxy]\nurl=http://till07:s3cr%2Fet%3F%23%5C-PW@127.0.0.1:3128\n", 0, "",
       [](const Settings& s) {
         ASSERT_TRUE(s.transport.proxy);
         EXPECT_EQ(s.transport.proxy->credentials, "till07:s3cr/et?#\\-PW");
         EXPECT_EQ(s.transport.proxy->host, "127.0.0.1");
       }},
      {"BypassHostsAddressesAndDomains",
       "[proxy]\nurl=http://p:1\nbypass=localhost,.Example.TEST ::1\t10.0.0.1\n", 0, "",
       [](const Settings& s) {
         EXPECT_EQ(s.transport.proxy->bypass,
                   (std::vector<std::string>{"localhost", ".example.test", "::1", "10.0.0.1"}));
       }},
      {"MeaningsReplaceTheDefaultsListByList",
       "[meanings]\npaid_states = TRADE_SUCCESS ; Refund\ndeclined_codes=5001;5002\n"
       "trade_no_taken_codes=none\n",
       0, "",
       [](const Settings& s) {
         EXPECT_EQ(s.meanings.paid_states, (std::vector<std::string>{"TRADE_SUCCESS", "Refund"}));
         EXPECT_EQ(s.meanings.not_paid_states, std::vector<std::string>{"Revoked"});
         EXPECT_EQ(s.meanings.declined_codes, (std::vector<std::string>{"5001", "5002"}));
         EXPECT_EQ(s.meanings.order_unknown_codes, std::vector<std::string>{"3003"});
         EXPECT_TRUE(s.meanings.trade_no_taken_codes.empty());
       }},
      // Success leaves the paid list in the same file that makes it not paid.
      {"MeaningsMovedBetweenLists",
       "[meanings]\nnot_paid_states=Success\npaid_states=Paid\norder_unknown_codes=3001\n"
       "declined_codes=none\n",
       0, "",
       [](const Settings& s) {
         EXPECT_EQ(s.meanings.not_paid_states, std::vector<std::string>{"Success"});
         EXPECT_EQ(s.meanings.order_unknown_codes, std::vector<std::string>{"3001"});
       }},
      {"Log", "[log]\nfile=corvane.log\nlevel=debug\nmax_kb=1048576\n", 0, "",
       [](const Settings& s) {
         EXPECT_EQ(s.log.file, "/etc/till/corvane.log");
         EXPECT_EQ(s.log.level, LogLevel::kDebug);
         EXPECT_EQ(s.log.max_kb, 1048576u);
       }},
      {"SectionAgain", "[log]\nlevel=calls\n[tls]\n[log]\nmax_kb=1\nfile=a.log\n", 0, "",
       [](const Settings& s) {
         EXPECT_EQ(s.log.level, LogLevel::kCalls);
         EXPECT_EQ(s.log.max_kb, 1u);
         EXPECT_FALSE(s.log.keep_personal) << "masked unless the file says keep";
       }},
      {"LogKeepsPersonalData", "[log]\nfile=a.log\nlevel=debug\npersonal=keep\n", 0, "",
       [](const Settings& s) { EXPECT_TRUE(s.log.keep_personal); }},
      {"LogMasksPersonalData", "[log]\npersonal=mask\n", 0, "",
       [](const Settings& s) { EXPECT_FALSE(s.log.keep_personal); }},
      bad("UnknownSection", "[service]\n\n[servise]\n", 3, "unknown section [servise]"),
      bad("UnknownKey", "[service]\nendpoint=http://h\n\n; x\nendpont=http://h\n", 5,
          "unknown key 'endpont' in [service]"),
      bad("KeyOfAnotherSection", "[tls]\nio_seconds=5\n", 2, "unknown key 'io_seconds' in [tls]"),
      bad("UpperCaseKey", "[log]\nLevel=off\n", 2, "unknown key 'Level'"),
      bad("UpperCaseSection", "[LOG]\n", 1, "unknown section [LOG]"),
      bad("KeyTwice", "[log]\nlevel=off\n[tls]\n[log]\nlevel=calls\n", 5,
          "key 'level' given twice in [log]"),
      bad("KeyBeforeSection", "level=off\n", 1, "key 'level' before any [section]"),
      bad("NoEquals", "[log]\nlevel\n", 2, "not a [section], key=value or comment line"),
      bad("OpenSection", "[log\n", 1, "a section line must be [name]"),
      bad("EmptyValue", "[log]\nfile=\n", 2, "no value for 'file' in [log]"),
      bad("InvalidUtf8", "[log]\nfile=a\xC3(\n", 2, "not UTF-8 text"),
      bad("Overlong", "\xC0\xAF", 1, "not UTF-8 text"),
      bad("ControlCharacter", "[log]\nfile=a\x01\n", 2, "a control character"),
      bad("EndpointPath", "[service]\nendpoint=http://h/OpenApi.ashx\n", 2, "bad value"),
      bad("EndpointTrailingSlash", "[service]\nendpoint=http://h/\n", 2, "bad value"),
      bad("EndpointScheme", "[service]\nendpoint=ftp://h\n", 2, "bad value"),
      bad("EndpointNoScheme", "[service]\nendpoint=h:80\n", 2, "bad value"),
      bad("EndpointCredentials", "[service]\nendpoint=http://u:p@h\n", 2,
          "bad value 'http://***@h'"),
      bad("EndpointPort", "[service]\nendpoint=http://h:65536\n", 2, "bad value"),
      bad("EndpointQuery", "[service]\nendpoint=http://h?x=1\n", 2, "bad value"),
      bad("ServiceIdSymbol", "[service]\nprimary_service_id=ab-12\n", 2, "bad value 'ab-12'"),
      bad("ServiceIdQuote", "[service]\nsecondary_service_id=a\"b\n", 2, "bad value"),
      bad("ServiceIdLong", "[service]\nprimary_service_id=" + std::string(65, 'a') + "\n", 2,
          "bad value"),
      bad("ServiceIdNonAscii", "[service]\nprimary_service_id=服务\n", 2, "bad value"),
      bad("SecondsZero", "[timeouts]\nconnect_seconds=0\n", 2, "bad value '0'"),
      bad("SecondsTooMany", "[timeouts]\nio_seconds=3601\n", 2, "bad value"),
      bad("SecondsSigned", "[timeouts]\nio_seconds=+5\n", 2, "bad value"),
      bad("SecondsFraction", "[timeouts]\nio_seconds=1.5\n", 2, "bad value"),
      bad("SecondsHuge", "[timeouts]\nio_seconds=99999999999999999999\n", 2, "bad value"),
      bad("RequireWord", "[tls]\nrequire=true\n", 2, "bad value 'true' for require"),
      bad("RequireWithHttpEndpoint", "[tls]\nrequire=yes\n[service]\nendpoint=http://h\n", 2,
          "require=yes, but the endpoint http://h is not https"),
      bad("RequireWithBuiltHttpEndpoint", "[tls]\nrequire=yes\n", 2, "require=yes, but"),
      bad("ProxyHttps", "[proxy]\nurl=https://p:1\n", 2, "bad value"),
      bad("ProxyNoPort", "[proxy]\nurl=http://p\n", 2, "bad value"),
      bad("ProxyPath", "[proxy]\nurl=http://p:1/x\n", 2, "bad value"),
      bad("ProxyBadEscape", "[proxy]\nurl=http://u:%zz@p:1\n", 2, "bad value"),
      bad("ProxyUserOnly", "[proxy]\nurl=http://u@p:1\n", 2, "bad value"),
      // A refused proxy URL shows without its credentials, which a host may log.
      bad("ProxyPasswordNotShown", "[proxy]\nurl=http://till:s3cret@p\n", 2,
          "bad value 'http://***@p' for url"),
      bad("ProxyPasswordNotShownWithPath", "[proxy]\nurl=http://till:s3cret@p:1/x\n", 2,
          "bad value 'http://***@p:1/x' for url"),
      bad("ProxyPasswordWithSlash", "[proxy]\nurl=http://till07:s3cr/et-PW@127.0.0.1:3128\n", 2,
          "bad value 'http://***@127.0.0.1:3128' for url in [proxy]: the proxy's user and "
          "password must be percent-encoded"),
      bad("ProxyPasswordWithQuestionMark", "[proxy]\nurl=http://till07:s3cr?et-PW@127.0.0.1:3128\n",
          2, "bad value 'http://***@127.0.0.1:3128' for url in [proxy]: the proxy's user"),
      bad("ProxyPasswordWithHash", "[proxy]\nurl=http://till07:s3cr#et-PW@127.0.0.1:3128/\n", 2,
          "bad value 'http://***@127.0.0.1:3128/' for url in [proxy]: the proxy's user"),
      bad("ProxyPasswordWithBackslash", "[proxy]\nurl=http://till07:s3cr\\et-PW@127.0.0.1:3128\n",
          2, "bad value 'http://***@127.0.0.1:3128' for url in [proxy]: the proxy's user"),
      bad("BypassWithoutProxy", "[proxy]\nbypass=a\n", 2, "bypass= without a proxy url="),
      // Entries that could never match a host are refused, not left to a proxy's log.
      bad("BypassSemicolons", "[proxy]\nurl=http://p:1\nbypass=a.lan;b.lan\n", 3,
          "bad value 'a.lan;b.lan' for bypass in [proxy]: the entries are apart by commas"),
      bad("BypassHostAndPort", "[proxy]\nurl=http://p:1\nbypass=a.lan, pay.lan:8443\n", 3,
          "bad value 'pay.lan:8443' for bypass in [proxy]: an entry is a host without a port"),
      bad("BypassBracketedAddress", "[proxy]\nurl=http://p:1\nbypass=[::1]\n", 3,
          "bad value '[::1]' for bypass in [proxy]: an entry is a host without a port"),
      bad("BypassDotAddress", "[proxy]\nurl=http://p:1\nbypass=.0.0.1\n", 3,
          "bad value '.0.0.1' for bypass in [proxy]: a .domain entry takes the names"),
      bad("BypassWildcard", "[proxy]\nurl=http://p:1\nbypass=*.lan\n", 3,
          "bad value '*.lan' for bypass in [proxy]: an entry is a DNS name"),
      bad("BypassNonCanonicalAddress", "[proxy]\nurl=http://p:1\nbypass=127.0.0.010\n", 3,
          "bad value '127.0.0.010' for bypass"),
      bad("EndpointCredentialsWithSlash", "[service]\nendpoint=http://till07:s3cr/et-PW@h:1\n", 2,
          "bad value 'http://***@h:1' for endpoint"),
      bad("EndpointCredentialsWithHash", "[service]\nendpoint=https://u:p#w@h\n", 2,
          "bad value 'https://***@h' for endpoint"),
      bad("MeaningsUnknownList", "[meanings]\npaid_state=Success\n", 2,
          "unknown key 'paid_state' in [meanings]"),
      bad("MeaningsNoPaidState", "[meanings]\npaid_states=none\n", 2,
          "bad value 'none' for paid_states in [meanings]: a paid sale would never be seen"),
      bad("MeaningsEmptyWord", "[meanings]\ndeclined_codes=5001;;5002\n", 2,
          "bad value '5001;;5002' for declined_codes"),
      bad("MeaningsTrailingSemicolon", "[meanings]\ndeclined_codes=5001;\n", 2, "bad value"),
      bad("MeaningsComma", "[meanings]\ndeclined_codes=5001,5002\n", 2, "bad value"),
      bad("MeaningsNoneAmongWords", "[meanings]\ndeclined_codes=none;5001\n", 2, "bad value"),
      bad("MeaningsOverlapInTheFile",
          "[meanings]\npaid_states=Success\n\nnot_paid_states=Revoked;Success\n", 4,
          "paid_states and not_paid_states in [meanings] both hold 'Success'"),
      bad("MeaningsOverlapWithTheDefaults", "[meanings]\nnot_paid_states=Refund\n", 2,
          "the build's paid_states and not_paid_states in [meanings] both hold 'Refund'"),
      bad("MeaningsCodeInTwoLists",
          "[meanings]\ntrade_no_taken_codes=3004\norder_unknown_codes=3004;3003\n", 3,
          "order_unknown_codes and trade_no_taken_codes in [meanings] both hold '3004'"),
      bad("MeaningsCodeDeclinedAndUnknown", "[meanings]\ndeclined_codes=3003\n", 2,
          "declined_codes and the build's order_unknown_codes in [meanings] both hold '3003'"),
      bad("LogLevel", "[log]\nlevel=verbose\n", 2, "bad value 'verbose' for level"),
      bad("LogSizeZero", "[log]\nmax_kb=0\n", 2, "bad value"),
      bad("LogSizeTooBig", "[log]\nmax_kb=1048577\n", 2, "bad value"),
      bad("LogPersonal", "[log]\npersonal=yes\n", 2, "bad value 'yes' for personal in [log]"),
      // A level would log nothing without a file, and nothing would say so.
      bad("LogLevelWithoutFile", "[log]\nmax_kb=8\nlevel=calls\n", 3, "level= without a log file="),
      bad("LogOffWithoutFile", "[log]\nlevel=off\n", 2, "level= without a log file="),
  };
}

class Parse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parse, SetsWhatTheFileNamesOrRefusesItsLine) {
  const ParseCase& c = GetParam();
  Settings settings = Defaults();
  settings.log.file = "untouched";
  const std::optional<SettingsError> error = ParseSettings(c.text, kFile, Defaults(), &settings);
  if (c.line == 0) {
    ASSERT_FALSE(error) << error->Text();
    c.check(settings);
    return;
  }
  ASSERT_TRUE(error);
  EXPECT_EQ(error->file, kFile);
  EXPECT_EQ(error->line, c.line) << error->Text();
  EXPECT_TRUE(error->problem.starts_with(c.problem)) << error->problem;
  // Every password above holds "s3cr": a refusal never shows one.
  EXPECT_EQ(error->Text().find("s3cr"), std::string::npos) << error->Text();
  EXPECT_EQ(error->Text(), "settings file " + std::string(kFile) + ", line " +
                               std::to_string(c.line) + ": " + error->problem);
  EXPECT_EQ(settings.log.file, "untouched") << "nothing of a refused file is taken";
}

INSTANTIATE_TEST_SUITE_P(Cases, Parse, ::testing::ValuesIn(ParseCases()),
                         [](const auto& info) { return info.param.name; });

TEST(SettingsErrorText, NamesTheFileTheLineAndTheProblem) {
  EXPECT_EQ(
      (SettingsError{"/opt/till/corvane.ini", 4, "unknown key 'endpont' in [service]"}.Text()),
      "settings file /opt/till/corvane.ini, line 4: unknown key 'endpont' in [service]");
  EXPECT_EQ((SettingsError{"C:\\till\\Corvane.ini", 0, "the file cannot be read"}.Text()),
            "settings file C:\\till\\Corvane.ini: the file cannot be read");
}

// --- a library loaded with a file ----------------------------------------------------------

constexpr char kConfig[] = "CORVANE_CONFIG";

std::string ReadTestCa() {
  std::ifstream in(CORVANE_TLS_TEST_CERTS "/ca.pem", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

void Write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

enum class Where {
  kConfigVariable,  // CORVANE_CONFIG names the file
  kBesideSo,        // corvane.ini beside libcorvane.so
  kBesideDll,       // Corvane.ini beside Corvane.dll
  kEmptyVariable,   // CORVANE_CONFIG set but empty: the one beside libcorvane.so
  kFolder,          // CORVANE_CONFIG names a folder
};

struct LoadCase {
  std::string name;
  std::string text;  // ${PORT}: the test server's; ${DIR}: the file's folder
  Where where = Where::kConfigVariable;
  std::string refusal;  // empty: the library starts; else the end of its refusal's text
  std::function<void(LibraryState&)> check = [](LibraryState&) {};
};

std::vector<LoadCase> LoadCases() {
  const std::string endpoint = "[service]\nendpoint=http://127.0.0.1:${PORT}\n";
  const std::string paid = BuiltInMeanings().paid_states.front();
  const auto refused = [&](std::string name, std::string text, std::string refusal) {
    return LoadCase{std::move(name), std::move(text), Where::kConfigVariable, std::move(refusal)};
  };
  return {
      {"EveryKey",
       endpoint + "primary_service_id=PRIMARY1\nsecondary_service_id=SECOND2\n"
                  "[timeouts]\nconnect_seconds=7\nio_seconds=9\n[tls]\nca_file=ca.pem\nrequire=no\n"
                  "[proxy]\nurl=http://u:p@proxy.lan:3128\nbypass=127.0.0.1\n"
                  "[log]\nfile=logs/corvane.log\nlevel=calls\nmax_kb=64\n",
       Where::kConfigVariable, "",
       [](LibraryState& s) {
         for (TQvcustomplatform* client : {s.primary.get(), s.secondary.get()}) {
           EXPECT_EQ(client->serviceIDs.primaryServiceID, "PRIMARY1");
           EXPECT_EQ(client->serviceIDs.secondaryServiceID, "SECOND2");
           EXPECT_EQ(client->appID, "PRIMARY1");
           EXPECT_EQ(client->transport.connect_seconds, 7u);
           EXPECT_EQ(client->transport.io_seconds, 9u);
           ASSERT_TRUE(client->transport.proxy);
           EXPECT_EQ(client->transport.proxy->host, "proxy.lan");
           EXPECT_EQ(client->transport.proxy->bypass, std::vector<std::string>{"127.0.0.1"});
         }
         EXPECT_EQ(s.log.level, LogLevel::kCalls);
         EXPECT_EQ(s.log.max_kb, 64u);
         EXPECT_TRUE(s.log.file.ends_with("logs/corvane.log")) << s.log.file;
       }},
      {"Bom", "\xEF\xBB\xBF" + endpoint, Where::kConfigVariable, ""},
      {"BesideTheSharedObject", endpoint, Where::kBesideSo, ""},
      {"BesideTheDll", endpoint, Where::kBesideDll, ""},
      {"EmptyVariableMeansBeside", endpoint, Where::kEmptyVariable, ""},
      refused("LogFolderMissing", endpoint + "[log]\nlevel=calls\nfile=missing/corvane.log\n",
              ", line 5: the folder of the log file ${DIR}missing/corvane.log does not exist"),
      refused("UnknownKey", endpoint + "endpont=http://h\n",
              ", line 3: unknown key 'endpont' in [service]"),
      refused("UnknownSection", endpoint + "[services]\n", ", line 3: unknown section [services]"),
      refused("BadValue", endpoint + "[timeouts]\nio_seconds=0\n",
              ", line 4: bad value '0' for io_seconds in [timeouts]: whole seconds from 1 to 3600"),
      refused("KeyTwice", endpoint + "endpoint=http://127.0.0.1:1\n",
              ", line 3: key 'endpoint' given twice in [service]"),
      refused("NotUtf8", endpoint + "; caf\xE9\n", ", line 3: not UTF-8 text"),
      refused("RequireWithAnHttpEndpoint", endpoint + "[tls]\nrequire=yes\n",
              ", line 4: require=yes, but the endpoint http://127.0.0.1:${PORT} is not https"),
      refused("CaFileMissing", endpoint + "[tls]\nca_file=missing.pem\n",
              ", line 4: ca_file " + std::string("${DIR}") + "missing.pem cannot be read"),
      refused("CaFileWithoutCertificate", endpoint + "[tls]\nca_file=" + "not_a_ca.pem\n",
              ", line 4: ca_file ${DIR}not_a_ca.pem holds no certificate that can be read"),
      // The refusal is every export's error text and GetLastOutcome's detail (checked below
      // for each export): a password a URL parser would misread never shows in it.
      refused("ProxyPasswordWithSlash",
              endpoint + "[proxy]\nurl=http://till07:s3cr/et-PW@127.0.0.1:3128\n",
              ", line 4: bad value 'http://***@127.0.0.1:3128' for url in [proxy]: the proxy's "
              "user and password must be percent-encoded: '/' as %2F, '?' as %3F, '#' as %23, "
              "'\\' as %5C"),
      refused("ProxyPasswordWithQuestionMarkAndHash",
              endpoint + "[proxy]\nurl=http://till07:s3?c#r@127.0.0.1:3128\n",
              ", line 4: bad value 'http://***@127.0.0.1:3128' for url in [proxy]: the proxy's "
              "user and password must be percent-encoded: '/' as %2F, '?' as %3F, '#' as %23, "
              "'\\' as %5C"),
      refused("EndpointCredentials", "[service]\nendpoint=http://till07:s3\\cr@127.0.0.1:1\n",
              ", line 2: bad value 'http://***@127.0.0.1:1' for endpoint in [service]: http:// or "
              "https:// and host[:port], without a path"),
      {"Meanings", endpoint + "[meanings]\npaid_states=TRADE_SUCCESS\nnot_paid_states=CLOSED\n",
       Where::kConfigVariable, "",
       [](LibraryState& s) {
         EXPECT_EQ(&MeaningsInForce(), &s.meanings);
         EXPECT_EQ(s.meanings.paid_states, std::vector<std::string>{"TRADE_SUCCESS"});
         EXPECT_EQ(s.meanings.not_paid_states, std::vector<std::string>{"CLOSED"});
         EXPECT_EQ(s.meanings.declined_codes, BuiltInMeanings().declined_codes);
       }},
      refused("MeaningsOverlapTheBuilds", endpoint + "[meanings]\nnot_paid_states=" + paid + "\n",
              ", line 4: the build's paid_states and not_paid_states in [meanings] both hold '" +
                  paid + "'"),
      refused("ConfigVariableNamesNoFile", "", ": no such file (named by CORVANE_CONFIG)"),
      {"ConfigVariableNamesAFolder", "", Where::kFolder, ": the file cannot be read"},
  };
}

class Load : public ::testing::TestWithParam<LoadCase> {
 protected:
  void SetUp() override {
    // A Chinese folder where the file system can hold its name (Wine under a Unix locale it
    // cannot find has none for these characters).
    const std::string name = GetParam().name;
    folder_ = std::filesystem::temp_directory_path() /
              std::filesystem::path(u8"corvane_设置_" + std::u8string(name.begin(), name.end()));
    std::error_code failed;
    std::filesystem::remove_all(folder_, failed);
    if (!std::filesystem::create_directories(folder_, failed)) {
      folder_ = std::filesystem::temp_directory_path() / ("corvane_settings_" + name);
      std::filesystem::remove_all(folder_);
      std::filesystem::create_directories(folder_);
    }
    Write(folder_ / "ca.pem", ReadTestCa());
    std::filesystem::create_directories(folder_ / "logs");
    Write(folder_ / "not_a_ca.pem", "-----BEGIN NOTHING-----\nAAAA\n-----END NOTHING-----\n");
  }
  void TearDown() override {
    test::UnsetEnvironment(kConfig);
    ConfigureLog({});  // a case's log, which lived in the folder
    testing::ResetLibrary(server_.Url());
    SetOutputLimit(0);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string Text(std::string text) const {
    for (size_t at; (at = text.find("${PORT}")) != std::string::npos;) {
      text.replace(at, 7, std::to_string(server_.port()));
    }
    for (size_t at; (at = text.find("${DIR}")) != std::string::npos;) {
      text.replace(at, 6, FolderOf(Utf8(folder_ / "corvane.ini")));
    }
    return text;
  }

  // Writes the case's file where it says and loads the library as a host's first call does.
  std::string LoadWithFile() {
    const LoadCase& c = GetParam();
    std::filesystem::path file = folder_ / "corvane.ini";
    std::string library;
    switch (c.where) {
      case Where::kConfigVariable:
        test::SetEnvironment(kConfig, Utf8(file));
        break;
      case Where::kFolder:
        file = folder_;
        test::SetEnvironment(kConfig, Utf8(file));
        break;
      case Where::kEmptyVariable:
        test::SetEnvironment(kConfig, "");
        library = Utf8(folder_ / "libcorvane.so");
        break;
      case Where::kBesideSo:
        test::UnsetEnvironment(kConfig);
        library = Utf8(folder_ / "libcorvane.so");
        break;
      case Where::kBesideDll:
        test::UnsetEnvironment(kConfig);
        file = folder_ / "Corvane.ini";
        library = Utf8(folder_ / "Corvane.dll");
        break;
    }
    if (!c.text.empty()) Write(file, Text(c.text));
    testing::ReloadLibrary(library);
    return Utf8(file);
  }

  std::filesystem::path folder_;
  test::TestServer server_;
};

TEST_P(Load, StartsWithTheFileOrRefusesEveryCall) {
  const LoadCase& c = GetParam();
  const std::string file = LoadWithFile();
  LibraryState& state = Library();
  if (c.refusal.empty()) {
    ASSERT_EQ(state.refusal, "");
    c.check(state);
    if (!state.log.file.empty()) {
      EXPECT_EQ(state.log.file.substr(0, FolderOf(file).size()), FolderOf(file))
          << "relative to the settings file's folder";
    }
    // The endpoint is the file's: discovery goes to the test server.
    server_.Script(Json(
        R"({"status":"0","errMsg":"","items":[{"custServiceID":"CS","serviceApiGate":"g"}]})"));
    char list[4096] = "", error[4096] = "";
    EXPECT_EQ(GetCustServiceList("S", list, "", error), 1) << error;
    ASSERT_EQ(server_.RequestCount(), 1u);
    EXPECT_EQ(server_.Last().Path(), "/OpenApi.ashx");
    return;
  }

  const std::string refusal = state.refusal;
  EXPECT_TRUE(refusal.starts_with("settings file " + file)) << refusal;
  EXPECT_TRUE(refusal.ends_with(Text(c.refusal))) << refusal;
  // Were the check missing, every call would reach the test server: logged in, discovered.
  for (TQvcustomplatform* client : {state.primary.get(), state.secondary.get()}) {
    client->apiURL = server_.Url();
    client->token.accessToken = test::kToken;
    client->token.apiKey = test::kApiKey;
    client->softBind.custServiceID = "CS";
    client->softBind.serviceApiGate = server_.Url("/gate");
  }
  const std::string journal = Utf8(folder_ / "journal.txt");
  // What the host reads: the text in its code page (Chinese becomes '?' outside 936).
  const std::string host_refusal = port::AnsiToUtf8(port::Utf8ToAnsi(refusal));
  for (size_t i = 0; i < std::size(table::kExports); ++i) {
    const table::Export& row = table::kExports[i];
    if (row.name == "GetLastOutcome") continue;
    std::vector<std::string> outputs, inputs;
    for (const table::Param& param : row.params) {
      if (param.out) {
        outputs.emplace_back(4096, '\0');
      } else {
        inputs.push_back(param.name == "journalFile" ? journal : "1");
      }
    }
    std::vector<char*> args;
    size_t in = 0, out = 0;
    for (const table::Param& param : row.params) {
      args.push_back(param.out ? outputs[out++].data() : inputs[in++].data());
    }
    const CorvaneBool result = row.invoke(table::kLinked[i], args.data());
    if (row.name == "SetOutputLimit") {
      EXPECT_EQ(result, 1) << "it works whatever the settings say";
      SetOutputLimit(0);
      continue;
    }
    if (row.name == "GetLibraryVersion") {
      EXPECT_EQ(result, 1) << "a host can always read the version";
      EXPECT_EQ(outputs.front().c_str(), LibraryVersion());
      continue;
    }
    EXPECT_EQ(result, 0) << row.name;
    char kind[16] = "", code[32] = "", detail[4096] = "";
    ASSERT_EQ(GetLastOutcome(kind, code, detail), 1);
    EXPECT_STREQ(kind, "invalid") << row.name;
    EXPECT_STREQ(code, "settings") << row.name;
    EXPECT_EQ(port::AnsiToUtf8(detail), host_refusal) << row.name;
    // Unresolved: without its journal a refused call cannot know whether an earlier one sent
    // the tradeNo.
    if (row.name == "TakeMicroPay") {
      EXPECT_STREQ(outputs.front().c_str(), "unresolved");
    }
    const std::string_view last_output = row.params.back().name;
    if (last_output == "outText" || last_output == "errorText") {
      EXPECT_EQ(port::AnsiToUtf8(outputs.back().c_str()), host_refusal) << row.name;
    }
  }
  EXPECT_EQ(server_.RequestCount(), 0u) << "nothing was sent";
  EXPECT_FALSE(std::filesystem::exists(folder_ / "journal.txt")) << "the journal is untouched";
}

INSTANTIATE_TEST_SUITE_P(Cases, Load, ::testing::ValuesIn(LoadCases()),
                         [](const auto& info) { return info.param.name; });

// CORVANE_CONFIG names a file in a Chinese folder, which the library opens by its UTF-16
// name on Windows: the table above runs there too, where the file system can hold the name.
TEST(ChinesePath, TheConfigVariableReachesTheFile) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / u8"收银台_设置";
  std::error_code failed;
  std::filesystem::remove_all(folder, failed);
  if (!std::filesystem::create_directories(folder, failed)) {
    GTEST_SKIP() << "this file system cannot hold the name";
  }
  Write(folder / u8"配置.ini", "[service]\nprimary_service_id=Chinese1\n");
  test::SetEnvironment(kConfig, Utf8(folder / u8"配置.ini"));
  testing::ReloadLibrary();
  EXPECT_EQ(Library().refusal, "");
  EXPECT_EQ(Library().primary->appID, "Chinese1");
  test::UnsetEnvironment(kConfig);
  testing::ResetLibrary(DefaultEndpoint());
  std::filesystem::remove_all(folder, failed);
}

TEST(LoadWithoutFile, KeepsTheBuildSettings) {
  test::UnsetEnvironment(kConfig);
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "corvane_no_ini";
  std::filesystem::create_directories(folder);
  testing::ReloadLibrary(Utf8(folder / "libcorvane.so"));
  EXPECT_EQ(Library().refusal, "");
  EXPECT_EQ(Library().primary->apiURL, DefaultEndpoint());
  EXPECT_EQ(Library().secondary->serviceIDs.secondaryServiceID, test::kSecondaryServiceID);
  EXPECT_EQ(Library().primary->appID, test::kAppID);
  EXPECT_EQ(Library().primary->transport.io_seconds, unsigned{CORVANE_IO_TIMEOUT_SECONDS});
  EXPECT_FALSE(Library().primary->transport.proxy);
  EXPECT_EQ(Library().log.level, LogLevel::kOff);
}

// The port names the file that holds the library: here the test program itself.
TEST(LoadWithoutFile, TheLibraryKnowsItsOwnFile) {
  const std::string path = port::LibraryPath();
  ASSERT_NE(path, "");
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::u8path(path))) << path;
  EXPECT_NE(path.find("settings_file_test"), std::string::npos) << path;
}

// --- the meanings a file names, in a sale ------------------------------------------------

struct MeaningsCase {
  std::string name;
  std::string meanings;  // the [meanings] section's lines; empty: the build's
  std::vector<test::ScriptedReply> replies;
  std::vector<std::string> apis;  // what went out, in order
  std::string verdict;
  std::string code;  // GetLastOutcome's
};

std::vector<MeaningsCase> MeaningsCases() {
  const std::string R = "RequestMicroPay", Q = "QueryPayStatus";
  const test::ScriptedReply operators_paid = Json(R"({"status":"0","payStatus":"TRADE_SUCCESS"})");
  const test::ScriptedReply paid = Json(R"({"status":"0","payStatus":"Success"})");
  const test::ScriptedReply refused_3001 = Json(R"({"status":"3001","errMsg":"x"})");
  const test::ScriptedReply refused_5001 = Json(R"({"status":"5001","errMsg":"x"})");
  return {
      // The build's lists know no TRADE_SUCCESS: not final, so the flow asks again.
      {"BuildsPaidStates", "", {operators_paid, paid}, {R, Q}, "paid", "Success"},
      {"OperatorsPaidState",
       "paid_states=TRADE_SUCCESS\n",
       {operators_paid},
       {R},
       "paid",
       "TRADE_SUCCESS"},
      {"BuildsDeclinedCode", "", {refused_3001}, {R}, "not-paid", "3001"},
      // Without declined codes a refusal is no evidence: the query finds the order paid.
      {"NoDeclinedCodes", "declined_codes=none\n", {refused_3001, paid}, {R, Q}, "paid", "Success"},
      {"OperatorsDeclinedCode", "declined_codes=5001\n", {refused_5001}, {R}, "not-paid", "5001"},
  };
}

// A library whose settings file holds a [meanings] section, logged in, on a clock the test
// controls.
class WithFileMeanings : public test::ClientTest {
 protected:
  void LoadWith(const std::string& name, const std::string& meanings) {
    if (BuiltInMeanings().paid_states.front() != "Success" ||
        BuiltInMeanings().declined_codes.front() != "2001") {
      GTEST_SKIP() << "the build's payment meanings are an operator's";
    }
    folder_ = std::filesystem::temp_directory_path() / ("corvane_meanings_" + name);
    std::filesystem::create_directories(folder_);
    Write(folder_ / "corvane.ini", "[meanings]\n" + meanings);
    test::SetEnvironment(kConfig, Utf8(folder_ / "corvane.ini"));
    testing::ReloadLibrary();
    ASSERT_EQ(Library().refusal, "");
    LoggedIn();
    testing::SetFlowClock(&clock_);
  }
  void TearDown() override {
    testing::SetFlowClock(nullptr);
    test::UnsetEnvironment(kConfig);
    testing::ResetLibrary(server.Url());
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    ClientTest::TearDown();
  }

  CorvaneBool Take(char* verdict, char* out) {
    return TakeMicroPay("WXPAY", "T1", "130000000000000001", "0.01", "x", "001", "", kLogin,
                        Journal().c_str(), 5, 10, verdict, out);
  }
  std::string Journal() const { return Utf8(folder_ / "payments.journal"); }

  static constexpr char kLogin[] = R"({"phone":"1","psw":"2"})";
  std::filesystem::path folder_;
  test::JumpClock clock_;
};

class FileMeanings : public WithFileMeanings, public ::testing::WithParamInterface<MeaningsCase> {
 protected:
  void SetUp() override {
    WithFileMeanings::SetUp();
    LoadWith(GetParam().name, GetParam().meanings);
  }
};

TEST_P(FileMeanings, DecideTheSalesVerdict) {
  const MeaningsCase& c = GetParam();
  for (const test::ScriptedReply& reply : c.replies) server.Script(reply);
  char verdict[16] = "", out[4096] = "";
  EXPECT_EQ(Take(verdict, out), c.verdict == "paid" ? 1 : 0);
  EXPECT_STREQ(verdict, c.verdict.c_str()) << out;
  std::vector<std::string> apis;
  for (const test::RecordedRequest& r : server.Requests()) apis.push_back(r.EnvelopeMember("api"));
  EXPECT_EQ(apis, c.apis);
  char kind[16] = "", code[64] = "", detail[1024] = "";
  ASSERT_EQ(GetLastOutcome(kind, code, detail), 1);
  EXPECT_STREQ(code, c.code.c_str()) << detail;
}

INSTANTIATE_TEST_SUITE_P(Cases, FileMeanings, ::testing::ValuesIn(MeaningsCases()),
                         [](const auto& info) { return info.param.name; });

// ResolvePendingPays goes by the same lists: an order the request left unknown (nothing
// answered it) is paid by the operator's state.
TEST_F(WithFileMeanings, ResolvePendingPaysGoesByTheFilesLists) {
  LoadWith("resolve", "paid_states=TRADE_SUCCESS\n");
  char verdict[16] = "", out[4096] = "";
  EXPECT_EQ(Take(verdict, out), 0);  // nothing scripted: every exchange is lost
  ASSERT_STREQ(verdict, "unresolved");
  server.Script(Json(R"({"status":"0","payStatus":"TRADE_SUCCESS"})"));
  char lines[4096] = "";
  EXPECT_EQ(ResolvePendingPays(Journal().c_str(), kLogin, lines), 1);
  EXPECT_STREQ(lines, "T1 paid\n");
}

// Each list as the log's header line names it (log_test checks the line's fields).
TEST(MeaningListText, WritesEachListAsTheSettingsFile) {
  const PayMeanings meanings{{"Success", "Refund"}, {"Revoked"}, {}, {"3003"}, {"3004", "3010"}};
  std::string text;
  for (const MeaningListName& list : kMeaningLists) {
    text += (text.empty() ? "" : " ") + std::string(list.name) + "=" +
            MeaningListText(meanings.*list.list);
  }
  EXPECT_EQ(text,
            "paid_states=Success;Refund not_paid_states=Revoked declined_codes=none "
            "order_unknown_codes=3003 trade_no_taken_codes=3004;3010");
}

// --- https only on the way out -------------------------------------------------------------

struct RouteCase {
  std::string name;
  std::string endpoint_scheme;  // of apiURL
  std::string gateway_scheme;
  bool require_tls;
  std::string code;  // what the member call ends with; "" for ok
};

class Routes : public test::ClientTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(Routes, NoGatewayWeakerThanTheEndpointAndNoHttpUnderRequireTls) {
  const RouteCase& c = GetParam();
  LoggedIn();
  // The endpoint's port is closed: nothing of this test goes to it.
  secondary().apiURL = c.endpoint_scheme + "://127.0.0.1:1/OpenApi.ashx";
  secondary().softBind.serviceApiGate =
      c.gateway_scheme + "://127.0.0.1:" + std::to_string(server.port()) + "/gate/member";
  secondary().transport.require_tls = c.require_tls;
  if (c.gateway_scheme == "https") {
    // A plain server cannot answer a handshake: it refuses it with a fatal alert.
    server.Script({std::string("\x15\x03\x03\x00\x02\x02\x28", 7), false, false});
  } else {
    server.Script(Json(R"({"status":"0","errMsg":"","openId":"o1"})"));
  }
  char out[4096] = "";
  const CorvaneBool result = GetMemberInfo("o1", out);
  char kind[16] = "", code[32] = "", detail[1024] = "";
  ASSERT_EQ(GetLastOutcome(kind, code, detail), 1);
  if (c.code.empty()) {
    EXPECT_EQ(result, 1) << detail;
    EXPECT_EQ(server.RequestCount(), 1u);
    return;
  }
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(code, c.code.c_str()) << detail;
  if (c.code == "tls") return;  // it went out: the refusal came from the peer
  EXPECT_STREQ(kind, "invalid");
  EXPECT_EQ(server.RequestCount(), 0u) << "nothing was sent";
  const std::string why = detail;
  EXPECT_NE(why.find(secondary().softBind.serviceApiGate), std::string::npos) << why;
  if (c.code == "insecure-gateway") {
    EXPECT_NE(why.find(secondary().apiURL), std::string::npos) << why;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Routes,
    ::testing::Values(RouteCase{"HttpAll", "http", "http", false, ""},
                      RouteCase{"HttpsEndpointHttpGateway", "https", "http", false,
                                "insecure-gateway"},
                      RouteCase{"UpperCaseSchemes", "HTTPS", "HTTP", false, "insecure-gateway"},
                      RouteCase{"HttpEndpointHttpsGateway", "http", "https", false, "tls"},
                      RouteCase{"RequireTlsHttpGateway", "http", "http", true, "tls-required"},
                      RouteCase{"RequireTlsHttpsGateway", "https", "https", true, "tls"}),
    [](const auto& info) { return info.param.name; });

TEST(RequireTls, PostRequestRefusesPlainHttpBeforeConnecting) {
  test::TestServer server;
  TransportSettings transport;
  transport.require_tls = true;
  const PostResult posted = PostRequest(server.Url(), "body", "?a=1", transport);
  EXPECT_FALSE(posted.body);
  EXPECT_EQ(posted.failure.kind, Kind::kInvalid);
  EXPECT_EQ(posted.failure.code, "tls-required");
  EXPECT_NE(posted.failure.detail.find(server.Url()), std::string::npos);
  EXPECT_EQ(server.RequestCount(), 0u);
}

}  // namespace
}  // namespace corvane
