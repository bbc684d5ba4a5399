// The Prometheus route end to end, on the real servers: the probe against
// slapd with the noopsrch overlay and the sample tools, tarvik-textfile into
// a textfile directory, node_exporter reading it and Prometheus scraping
// node_exporter, all on loopback inside tests/sandbox. Then every
// expression of the alert rules and every query of the Grafana dashboard
// runs through Prometheus's HTTP API and must give what the fixtures hold.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>

#include "process/process.hpp"
#include "tests/e2e/run.hpp"
#include "tests/harness/daemon.hpp"
#include "tests/harness/files.hpp"
#include "tests/harness/noopsrch.hpp"
#include "tests/harness/runs.hpp"
#include "tests/harness/slapd.hpp"
#include "tests/harness/testdir.hpp"

extern char** environ;

namespace tarvik::testing {
namespace {

using Json = nlohmann::json;
using Labels = std::map<std::string, std::string>;

constexpr int kNodePort = 9100;
constexpr int kPromPort = 9090;
constexpr int kAlertmanagerPort = 9093;
constexpr int kWebhookPort = 9095;
const std::string kInstance = "127.0.0.1:9100";

std::string Source() {
  const char* src = std::getenv("TARVIK_SOURCE_DIR");
  if (src == nullptr) throw std::runtime_error("run under ctest");
  return src;
}

std::string UrlEncode(std::string_view s) {
  std::string out;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else {
      char buf[4];
      (void)std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned>(u));
      out += buf;
    }
  }
  return out;
}

// GET path from 127.0.0.1:port over HTTP/1.0: the body, or "" when the
// server does not answer 200.
std::string Get(int port, const std::string& path) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string req = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (write(fd, req.data(), req.size()) == static_cast<ssize_t>(req.size())) {
      char buf[8192];
      for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        answer.append(buf, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  if (answer.rfind("HTTP/1.0 200", 0) != 0 && answer.rfind("HTTP/1.1 200", 0) != 0) return "";
  const std::size_t body = answer.find("\r\n\r\n");
  return body == std::string::npos ? "" : answer.substr(body + 4);
}

struct Sample {
  Labels labels;
  double value;
};

// An instant query through /api/v1/query; throws when Prometheus refuses it.
std::vector<Sample> Query(const std::string& expr) {
  const std::string body = Get(kPromPort, "/api/v1/query?query=" + UrlEncode(expr));
  if (body.empty()) throw std::runtime_error("Prometheus refuses the query: " + expr);
  const Json j = Json::parse(body);
  if (j.at("status") != "success") throw std::runtime_error("query failed: " + expr);
  std::vector<Sample> out;
  const Json& data = j.at("data");
  if (data.at("resultType") != "vector") throw std::runtime_error("not a vector: " + expr);
  for (const Json& r : data.at("result")) {
    Sample s{{}, std::stod(r.at("value").at(1).get<std::string>())};
    for (const auto& [k, v] : r.at("metric").items()) s.labels[k] = v.get<std::string>();
    out.push_back(std::move(s));
  }
  return out;
}

// The receiver of Alertmanager's webhook, written for the test: it takes
// every POST on 127.0.0.1:port, answers 200, and keeps each body's alerts
// with the path they were sent to.
class Webhook {
 public:
  struct Alert {
    std::string path;
    Json alert;
  };

  explicit Webhook(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 16) != 0)
      throw std::runtime_error("the webhook receiver cannot listen");
    thread_ = std::thread([this] { Serve(); });
  }
  Webhook(const Webhook&) = delete;
  Webhook& operator=(const Webhook&) = delete;
  ~Webhook() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }

  // Every alert received so far named alertname with this status.
  std::vector<Alert> Received(const std::string& alertname, const std::string& status) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Alert> out;
    for (const Alert& a : alerts_) {
      const Json& labels = a.alert.at("labels");
      if (labels.contains("alertname") && labels.at("alertname") == alertname &&
          a.alert.at("status") == status)
        out.push_back(a);
    }
    return out;
  }

  // Waits (at most two minutes, for a loaded machine) for the first such
  // alert.
  std::optional<Alert> WaitFor(const std::string& alertname, const std::string& status) {
    for (int i = 0; i < 1200; ++i) {
      if (std::vector<Alert> got = Received(alertname, status); !got.empty()) return got.front();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
  }

 private:
  void Serve() {
    while (!stop_) {
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      timeval tv{10, 0};
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::string in;
      char buf[8192];
      std::size_t head = std::string::npos;
      std::size_t length = 0;
      for (ssize_t n; (n = read(c, buf, sizeof buf)) > 0;) {
        in.append(buf, static_cast<std::size_t>(n));
        if (head == std::string::npos && (head = in.find("\r\n\r\n")) != std::string::npos) {
          std::string lower = in.substr(0, head);
          for (char& ch : lower)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
          const std::size_t at = lower.find("content-length:");
          if (at != std::string::npos) length = std::stoul(lower.substr(at + 15));
        }
        if (head != std::string::npos && in.size() >= head + 4 + length) break;
      }
      const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!write(c, ok.data(), ok.size());
      close(c);
      if (head == std::string::npos) continue;
      const std::string line = in.substr(0, in.find("\r\n"));
      const std::size_t sp = line.find(' ');
      const std::string path = line.substr(sp + 1, line.find(' ', sp + 1) - sp - 1);
      const Json body = Json::parse(in.substr(head + 4), nullptr, false);
      if (body.is_discarded() || !body.contains("alerts")) continue;
      const std::lock_guard<std::mutex> lock(mutex_);
      for (const Json& a : body.at("alerts")) alerts_.push_back({path, a});
    }
  }

  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Alert> alerts_;
};

// Expected: the labels that matter (others, instance and job included, are
// not compared) and the value within tolerance.
struct Want {
  Labels labels;
  double value;
  double tolerance = 0;
};

std::string Show(const std::vector<Sample>& got) {
  std::string out;
  for (const Sample& s : got) {
    out += "  {";
    for (const auto& [k, v] : s.labels) out.append(k).append("=\"").append(v).append("\",");
    out += "} " + std::to_string(s.value) + "\n";
  }
  return out.empty() ? "  (nothing)\n" : out;
}

void ExpectSamples(const std::string& what, const std::vector<Sample>& got,
                   const std::vector<Want>& want) {
  EXPECT_EQ(got.size(), want.size()) << what << " gave:\n" << Show(got);
  for (const Want& w : want) {
    bool found = false;
    for (const Sample& s : got) {
      bool match = true;
      for (const auto& [k, v] : w.labels) {
        const auto it = s.labels.find(k);
        match = match && it != s.labels.end() && it->second == v;
      }
      if (match && std::fabs(s.value - w.value) <= w.tolerance) found = true;
    }
    EXPECT_TRUE(found) << what << ": no sample " << Show({{w.labels, w.value}}) << "in:\n"
                       << Show(got);
  }
}

// The value of sample key (name{labels}) in a .prom file's text.
double FileValue(const std::string& text, const std::string& key) {
  const std::size_t at = text.find("\n" + key + " ");
  if (at == std::string::npos) throw std::runtime_error("no " + key);
  return std::stod(text.substr(at + key.size() + 2));
}

double Now() {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count()) /
         1000.0;
}

// The fixtures' values as the suite reports them.
constexpr double kLastScan = 1718323200;    // backupStat.scan.lastScan / 1000
constexpr double kLicenceEnd = 1767225599;  // dateEnd / 1000

class PrometheusRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool :
         {"/usr/bin/prometheus", "/usr/bin/prometheus-node-exporter", "/usr/bin/promtool"}) {
      if (access(tool, X_OK) != 0) {
        GTEST_SKIP() << tool << " not found (packages prometheus, prometheus-node-exporter; "
                     << "scripts/deps installs them)";
      }
    }
    const Module m = NoopsrchModule();
    if (m.path.empty()) GTEST_SKIP() << m.why_not;
    slapd_ = std::make_unique<Slapd>(Fixture("hourly.ldif"), "", NoopsrchOptions(m.path));
    WriteConfig(GoodKeys("mail.example.com"));
    InstallTools("");
    textfiles_ = dir_.Mkdir("textfile");
  }

  // The sample tools: each prints its fixture (the backup answer from
  // backup, when given); fail makes morvctl exit 1.
  static void InstallTools(const std::string& fail, const std::string& backup = "") {
    const auto cat = [&backup](const std::string& name) {
      if (name == "backup.json" && !backup.empty()) return "cat '" + backup + "'";
      return "cat '" + FixturePath("daily/" + name) + "'";
    };
    WriteFile("/opt/zimbra/bin/morvctl",
              "#!/bin/sh\n" + fail + "case \"$*\" in\n'--json core getVersion') " +
                  cat("version.json") + " ;;\n'--json core getLicenseInfo') " +
                  cat("licence.json") + " ;;\n'--json backup getBackupInfo') " +
                  cat("backup.json") + " ;;\n*) exit 64 ;;\nesac\n",
              0755);
    WriteFile("/opt/zimbra/bin/zmcontrol", "#!/bin/sh\n" + cat("release.txt") + "\n", 0755);
  }

  // tarvik-textfile MODE into the textfile directory, as the timer runs it.
  std::string RunTextfile(const std::string& mode) const {
    const char* bin = std::getenv("TARVIK_BINARY_DIR");
    if (bin == nullptr) throw std::runtime_error("run under ctest");
    process::Options options;
    // Its state beside the textfile directory, as the units' StateDirectory=.
    options.env = TarvikEnv({"STATE_DIRECTORY=" + dir_.Path()});
    const Result<process::Exit> run =
        process::Run({std::string(bin) + "/tarvik-textfile", mode, textfiles_}, options);
    return FailureText(run) + (run.Ok() ? run.Value().stderr_text : "");
  }

  std::string File(const std::string& mode) const {
    return ReadFile(textfiles_ + "/tarvik_" + mode + ".prom");
  }

  void StartServers() {
    node_ = std::make_unique<Daemon>(
        std::vector<std::string>{"/usr/bin/prometheus-node-exporter",
                                 "--web.listen-address=127.0.0.1:" + std::to_string(kNodePort),
                                 "--collector.disable-defaults", "--collector.textfile",
                                 "--collector.textfile.directory=" + textfiles_},
        dir_.Path() + "/node_exporter.log");
    const std::string rules = Source() + "/packaging/monitoring/prometheus/";
    const std::string config = dir_.Write(
        "prometheus.yml",
        "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
        "rule_files:\n  - " +
            rules + "tarvik.settings.yml\n  - " + rules +
            "tarvik.rules.yml\n"
            "alerting:\n  alertmanagers:\n    - static_configs:\n        - targets: ['127.0.0.1:" +
            std::to_string(kAlertmanagerPort) +
            "']\n"
            "scrape_configs:\n  - job_name: node\n    static_configs:\n"
            "      - targets: ['" +
            kInstance + "']\n",
        0644);
    // Alerts go to Alertmanager at every evaluation, not once a minute.
    prometheus_ = std::make_unique<Daemon>(
        std::vector<std::string>{"/usr/bin/prometheus", "--config.file=" + config,
                                 "--storage.tsdb.path=" + dir_.Mkdir("tsdb"),
                                 "--rules.alert.resend-delay=1s",
                                 "--web.listen-address=127.0.0.1:" + std::to_string(kPromPort)},
        dir_.Path() + "/prometheus.log");
  }

  // Alertmanager with the package's example configuration, its receivers
  // pointed at the test's webhook and its waits made test-sized.
  void StartAlertmanager() {
    std::string config = ReadFile(Source() + "/packaging/monitoring/alertmanager/tarvik.yml");
    const std::vector<std::pair<std::string, std::string>> edits = {
        {"http://alerts.example.org/tarvik",
         "http://127.0.0.1:" + std::to_string(kWebhookPort) + "/mail"},
        {"http://pager.example.org/tarvik",
         "http://127.0.0.1:" + std::to_string(kWebhookPort) + "/pager"},
        {"group_wait: 30s", "group_wait: 1s"},
        {"group_interval: 5m", "group_interval: 1s"},
    };
    for (const auto& [from, to] : edits) {
      const std::size_t at = config.find(from);
      if (at == std::string::npos) throw std::runtime_error("the example lacks " + from);
      config.replace(at, from.size(), to);
    }
    alertmanager_ = std::make_unique<Daemon>(
        std::vector<std::string>{
            "/usr/bin/prometheus-alertmanager",
            "--config.file=" + dir_.Write("alertmanager.yml", config, 0644),
            "--storage.path=" + dir_.Mkdir("alertmanager"),
            "--web.listen-address=127.0.0.1:" + std::to_string(kAlertmanagerPort),
            "--cluster.listen-address="},
        dir_.Path() + "/alertmanager.log");
  }

  std::string Logs() const {
    return "alertmanager:\n" + ReadFile(dir_.Path() + "/alertmanager.log") + "prometheus:\n" +
           ReadFile(dir_.Path() + "/prometheus.log");
  }

  // Waits (at most a minute, for a loaded machine) until expr gives n samples.
  void WaitFor(const std::string& expr, std::size_t n) const {
    for (int i = 0; i < 600; ++i) {
      try {
        if (Query(expr).size() == n) return;
      } catch (const std::exception&) {
        // not up yet
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    FAIL() << "no " << n << " samples of " << expr << " after 60 s\nnode_exporter:\n"
           << ReadFile(dir_.Path() + "/node_exporter.log") << "prometheus:\n"
           << ReadFile(dir_.Path() + "/prometheus.log");
  }

  // Every rule of the loaded rules file: name (alert or record) -> query.
  static std::map<std::string, std::string> Rules() {
    const Json j = Json::parse(Get(kPromPort, "/api/v1/rules"));
    std::map<std::string, std::string> out;
    for (const Json& g : j.at("data").at("groups")) {
      for (const Json& r : g.at("rules")) out[r.at("name")] = r.at("query");
    }
    return out;
  }

  TestDir dir_;
  std::string textfiles_;
  std::unique_ptr<Slapd> slapd_;
  std::unique_ptr<Daemon> node_;
  std::unique_ptr<Daemon> prometheus_;
  std::unique_ptr<Daemon> alertmanager_;
};

TEST_F(PrometheusRoute, RulesAndDashboardGiveTheFixturesValues) {
  ASSERT_EQ(RunTextfile("hourly"), "");
  ASSERT_EQ(RunTextfile("daily"), "");
  // Prometheus's own checker on each file, as it was written.
  for (const char* mode : {"hourly", "daily"}) {
    const Result<process::Exit> check =
        process::Run({"/bin/sh", "-c", "promtool check metrics < \"$0\" 2>&1",
                      textfiles_ + "/tarvik_" + mode + ".prom"});
    EXPECT_EQ(FailureText(check), "")
        << mode << ": " << (check.Ok() ? check.Value().stdout_text : "");
  }
  const std::string hourly = File("hourly");
  const std::string daily = File("daily");
  const double daily_success =
      FileValue(daily, "tarvik_probe_last_success_timestamp_seconds{mode=\"daily\"}");
  const double hourly_success =
      FileValue(hourly, "tarvik_probe_last_success_timestamp_seconds{mode=\"hourly\"}");

  StartServers();
  WaitFor("tarvik_probe_success", 2);
  WaitFor("tarvik:threshold:known_seconds", 1);
  WaitFor("ALERTS{alertname=\"TarvikBackupOld\"}", 1);

  // Each rule, by name: what its expression gives for the fixtures. The
  // backup is old (its last scan is in 2024), and the licence has expired:
  // its end (2025-12-31) has passed, though the suite does not say so.
  const std::map<std::string, std::vector<Want>> rules = {
      {"TarvikProbeFailing", {}},
      {"TarvikProbeStale", {}},
      {"TarvikTextfileUnreadable", {}},
      {"TarvikSettingsMissing", {}},
      {"TarvikSettingsInvalid", {}},
      {"TarvikBackupNeverRan", {}},
      {"TarvikBackupOld", {{{}, daily_success - kLastScan, 0.01}}},
      {"TarvikBackupTargetUnusable", {}},
      {"TarvikLicenceExpired", {{{}, kLicenceEnd}}},
      {"TarvikLicenceWithinGrace", {}},
      {"TarvikLicenceEndingSoon", {}},
      {"TarvikLicenceNotYetValid", {}},
      {"TarvikLicenceUsageHigh", {}},
      {"TarvikServiceNotEnabled", {}},
      {"TarvikLockoutRising", {}},
  };
  const std::map<std::string, std::string> loaded = Rules();
  std::set<std::string> names;
  for (const auto& [name, expr] : loaded) {
    // The settings are the administrator's values, not results; so are the
    // thresholds of each target and what is known of it, which the rules'
    // own tests check.
    if (name.rfind("tarvik:setting:", 0) == 0 || name.rfind("tarvik:threshold:", 0) == 0 ||
        name.rfind("tarvik:known:", 0) == 0)
      continue;
    names.insert(name);
    const auto want = rules.find(name);
    if (want == rules.end()) {
      ADD_FAILURE() << "the rule " << name << " has no expected result here";
      continue;
    }
    ExpectSamples(std::string(name).append(": ").append(expr), Query(expr), want->second);
  }
  for (const auto& [name, want] : rules)
    EXPECT_TRUE(names.count(name) == 1) << name << " not loaded";

  // The dashboard's queries, for this host, panel by panel.
  const Json dash =
      Json::parse(ReadFile(Source() + "/packaging/monitoring/grafana/tarvik-prometheus.json"));
  const double now = Now();
  const double tol_now = 120;  // the queries run a little after the file was read
  const std::vector<Want> accounts = {
      {{{"status", "active"}}, 5}, {{{"status", "maintenance"}}, 1}, {{{"status", "locked"}}, 1},
      {{{"status", "closed"}}, 1}, {{{"status", "lockout"}}, 1},     {{{"status", "pending"}}, 1}};
  const std::map<std::string, std::vector<std::vector<Want>>> panels = {
      {"Last run succeeded", {{{{{"mode", "hourly"}}, 1}, {{{"mode", "daily"}}, 1}}}},
      {"Time since the last success",
       {{{{{"mode", "hourly"}}, now - hourly_success, tol_now},
         {{{"mode", "daily"}}, now - daily_success, tol_now}}}},
      {"Run duration",
       {{{{{"mode", "hourly"}},
          FileValue(hourly, "tarvik_probe_duration_seconds{mode=\"hourly\"}"),
          1e-6},
         {{{"mode", "daily"}},
          FileValue(daily, "tarvik_probe_duration_seconds{mode=\"daily\"}"),
          1e-6}}}},
      {"Accounts by status", {accounts}},
      {"Domains and classes of service",
       {{{{{"type", "local"}}, 2}, {{{"type", "alias"}}, 1}}, {{{}, 3}}}},
      {"Services of each host",
       {{{{{"zimbra_service", "ldap"}}, 1},
         {{{"zimbra_service", "proxy"}}, 1},
         {{{"zimbra_service", "mta"}}, 1},
         {{{"zimbra_service", "store"}}, 1}}}},
      {"Accounts, lists and resources",
       {{{{}, 10}},
        {{{}, 2}},
        {{{}, 2}},
        {{{{"type", "equipment"}}, 1}, {{{"type", "location"}}, 1}}}},
      {"Licence days left", {{{{}, (kLicenceEnd - now) / 86400, tol_now / 86400}}}},
      {"Backup age at the last daily report", {{{{}, (daily_success - kLastScan) / 3600, 1e-5}}}},
      {"Backup target checks",
       {{{{{"check", "exists"}}, 1},
         {{{"check", "readable"}}, 1},
         {{{"check", "valid"}}, 1},
         {{{"check", "lockok"}}, 1},
         {{{"check", "writable"}}, 1}}}},
      // The fixture's end date has passed, though the suite's flag is false.
      {"Licence expired", {{{{}, 1}}}},
      {"Releases",
       {{{{{"system", "RHEL8_64"}, {"edition", "NETWORK"}, {"version", "8.8.15"}, {"patch", "P29"}},
          1}},
        {{{{"morvane_version", "4.1.2"},
           {"morvane_commit", "7f3c9a1e2b84"},
           {"qvel_version", "2.0.7"},
           {"qvel_commit", "c0ffee42d1a9"}},
          1}}}},
  };
  std::size_t queried = 0;
  for (const Json& panel : dash.at("panels")) {
    // The fleet panels, which have no host variable, are checked at 200
    // hosts by check-fleet-prometheus.
    if (panel.at("type") == "row" || panel.dump().find("$host") == std::string::npos) continue;
    const std::string title = panel.at("title");
    const auto want = panels.find(title);
    if (want == panels.end()) {
      ADD_FAILURE() << "the panel " << title << " has no expected result here";
      continue;
    }
    const Json& targets = panel.at("targets");
    ASSERT_EQ(targets.size(), want->second.size()) << title;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      std::string expr = targets[i].at("expr");
      for (std::size_t at; (at = expr.find("$host")) != std::string::npos;) {
        expr.replace(at, 5, kInstance);
      }
      ExpectSamples(std::string(title).append(": ").append(expr), Query(expr), want->second[i]);
      ++queried;
    }
  }
  EXPECT_EQ(queried, 17U);
  // The host variable's own query: label_values(tarvik_probe_success, instance).
  const Json hosts = Json::parse(
      Get(kPromPort, "/api/v1/label/instance/values?match[]=" + UrlEncode("tarvik_probe_success")));
  EXPECT_EQ(hosts.at("data"), Json::array({kInstance}));

  // Now the daily run fails and the hourly file stops being refreshed: the
  // daily file keeps the last success's facts and time, marked with the
  // failure; the failing and stale rules find them, and the backup and
  // licence alerts keep the state of the last success.
  InstallTools("exit 1\n");
  EXPECT_NE(RunTextfile("daily").find("tarvik -daily: exit status 1"), std::string::npos);
  EXPECT_EQ(FileValue(File("daily"), "tarvik_probe_last_success_timestamp_seconds{mode=\"daily\"}"),
            daily_success);
  const timeval old[2] = {{static_cast<time_t>(now) - time_t{10800}, 0},
                          {static_cast<time_t>(now) - time_t{10800}, 0}};
  ASSERT_EQ(utimes((textfiles_ + "/tarvik_hourly.prom").c_str(), old), 0);
  WaitFor("tarvik_probe_success == 0", 1);
  WaitFor("tarvik_probe_failure_info{mode=\"daily\"}", 1);
  WaitFor("tarvik_suite_backup_check", 5);
  WaitFor("ALERTS{alertname=\"TarvikProbeStale\"}", 1);
  // Two more evaluations, to be sure the kept values are not about to go.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const std::map<std::string, std::vector<Want>> after = {
      {"TarvikProbeFailing", {{{{"mode", "daily"}}, 0}}},
      {"TarvikProbeStale",
       {{{{"file", textfiles_ + "/tarvik_hourly.prom"}, {"mode", "hourly"}}, 3 * 3600, tol_now}}},
      {"TarvikTextfileUnreadable", {}},
      {"TarvikBackupOld", {{{}, daily_success - kLastScan, 0.01}}},
      {"TarvikBackupTargetUnusable", {}},
      {"TarvikLicenceExpired", {{{}, kLicenceEnd}}},
      {"TarvikLicenceEndingSoon", {}},
      {"TarvikServiceNotEnabled", {}},
      {"TarvikLockoutRising", {}},
  };
  for (const auto& [name, expr] : loaded) {
    const auto want = after.find(name);
    if (want != after.end())
      ExpectSamples(std::string("after: ").append(name).append(": ").append(expr), Query(expr),
                    want->second);
  }
  // The failing run's reason, as the companion wrote it, in the alert's
  // description (pending: it waits five minutes before it fires).
  const Json alerts = Json::parse(Get(kPromPort, "/api/v1/alerts"));
  std::string failing;
  for (const Json& a : alerts.at("data").at("alerts")) {
    if (a.at("labels").at("alertname") == "TarvikProbeFailing")
      failing = a.at("annotations").at("description");
  }
  EXPECT_NE(failing.find("The probe said: tarvik -daily: exit status 1"), std::string::npos)
      << failing;
}

// The alerts through the real Alertmanager, with the package's example
// route and inhibition, to a webhook: a firing alert arrives with its labels
// and annotations; a failed daily run sends no "resolved" for a backup that
// is still old; a run that shows a fresh backup does; and an unusable
// target holds back "backup old" of the same host.
TEST_F(PrometheusRoute, AlertmanagerKeepsATrueAlertAndResolvesARepairedOne) {
  if (access("/usr/bin/prometheus-alertmanager", X_OK) != 0)
    GTEST_SKIP() << "/usr/bin/prometheus-alertmanager not found (package prometheus-alertmanager; "
                    "scripts/deps installs it)";
  Webhook hook(kWebhookPort);
  ASSERT_EQ(RunTextfile("hourly"), "");
  ASSERT_EQ(RunTextfile("daily"), "");
  StartAlertmanager();
  StartServers();

  const std::optional<Webhook::Alert> old = hook.WaitFor("TarvikBackupOld", "firing");
  ASSERT_TRUE(old) << Logs();
  EXPECT_EQ(old->path, "/pager");  // critical
  const Json& labels = old->alert.at("labels");
  EXPECT_EQ(labels.at("severity"), "critical");
  EXPECT_EQ(labels.at("instance"), kInstance);
  EXPECT_EQ(labels.at("job"), "node");
  const Json& notes = old->alert.at("annotations");
  EXPECT_EQ(notes.at("summary"), "The last backup scan on " + kInstance + " was over 26 hours old");
  const std::string description = notes.at("description");
  EXPECT_NE(description.find("Backups have stopped or fail"), std::string::npos);
  EXPECT_EQ(notes.at("runbook_url"),
            "file:///usr/share/doc/tarvik-monitoring/alerts.md#tarvikbackupold");
  EXPECT_EQ(notes.at("dashboard"),
            "http://grafana.example.org/d/tarvik-prometheus/tarvik?var-host=" + kInstance);
  ASSERT_TRUE(hook.WaitFor("TarvikLicenceExpired", "firing")) << Logs();

  // The daily run fails: its file keeps the last success's facts, marked
  // with the failure. Nothing is resolved, over several evaluations and
  // notification intervals.
  InstallTools("exit 1\n");
  EXPECT_NE(RunTextfile("daily").find("tarvik -daily: exit status 1"), std::string::npos);
  WaitFor("tarvik_probe_failure_info{mode=\"daily\"}", 1);
  std::this_thread::sleep_for(std::chrono::seconds(6));
  EXPECT_TRUE(hook.Received("TarvikBackupOld", "resolved").empty());
  EXPECT_TRUE(hook.Received("TarvikLicenceExpired", "resolved").empty());

  // Repaired: a backup scan an hour before the run. That one alert
  // resolves; the licence is still expired.
  Json backup = Json::parse(ReadFile(FixturePath("daily/backup.json")));
  const auto scan = static_cast<std::int64_t>((Now() - 3600) * 1000);
  backup.at("response").at("backupStat").at("scan").at("lastScan") = scan;
  InstallTools("", dir_.Write("backup.json", backup.dump(), 0644));
  ASSERT_EQ(RunTextfile("daily"), "");
  EXPECT_TRUE(hook.WaitFor("TarvikBackupOld", "resolved")) << Logs();
  EXPECT_TRUE(hook.Received("TarvikLicenceExpired", "resolved").empty());

  // The example's inhibition: the backup old again, and its target failing
  // its lock check, which says why. Only the target's alert is sent.
  backup.at("response").at("backupStat").at("scan").at("lastScan") = 1718323200000;
  backup.at("response").at("lockok") = false;
  InstallTools("", dir_.Write("backup.json", backup.dump(), 0644));
  ASSERT_EQ(RunTextfile("daily"), "");
  const std::optional<Webhook::Alert> target = hook.WaitFor("TarvikBackupTargetUnusable", "firing");
  ASSERT_TRUE(target) << Logs();
  EXPECT_EQ(target->alert.at("labels").at("check"), "lockok");
  WaitFor("ALERTS{alertname=\"TarvikBackupOld\",alertstate=\"firing\"}", 1);
  std::this_thread::sleep_for(std::chrono::seconds(4));
  EXPECT_EQ(hook.Received("TarvikBackupOld", "firing").size(), 1U)
      << "the old backup was sent again, though its target's alert holds it back";
}

}  // namespace
}  // namespace tarvik::testing
