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

  // The sample tools: each prints its fixture, or the file that answers
  // names for it (e.g. "backup.json"); fail makes morvctl exit 1.
  static void InstallTools(const std::string& fail,
                           const std::map<std::string, std::string>& answers = {}) {
    const auto cat = [&answers](const std::string& name) {
      const auto it = answers.find(name);
      return "cat '" + (it != answers.end() ? it->second : FixturePath("daily/" + name)) + "'";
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

  // A scraped host: its job, its node_exporter's port and textfile
  // directory.
  struct Host {
    std::string job;
    int port;
    std::string textfiles;
    std::string Instance() const { return "127.0.0.1:" + std::to_string(port); }
  };

  // node_exporter for each host (by default the one of textfiles_), and
  // Prometheus scraping them with the shipped rules and the settings file
  // given (by default the shipped one).
  void StartServers(std::vector<Host> hosts = {}, std::string settings = "") {
    const std::string rules = Source() + "/packaging/monitoring/prometheus/";
    if (hosts.empty()) hosts.push_back({"node", kNodePort, textfiles_});
    if (settings.empty()) settings = rules + "tarvik.settings.yml";
    std::map<std::string, std::string> jobs;  // job -> its targets, quoted
    for (const Host& h : hosts) {
      nodes_.push_back(std::make_unique<Daemon>(
          std::vector<std::string>{"/usr/bin/prometheus-node-exporter",
                                   "--web.listen-address=" + h.Instance(),
                                   "--collector.disable-defaults", "--collector.textfile",
                                   "--collector.textfile.directory=" + h.textfiles},
          dir_.Path() + "/node_exporter.log"));
      std::string& targets = jobs[h.job];
      targets += (targets.empty() ? "'" : ", '") + h.Instance() + "'";
    }
    std::string scrape = "scrape_configs:\n";
    for (const auto& [job, targets] : jobs) {
      scrape += std::string("  - job_name: ")
                    .append(job)
                    .append("\n    static_configs:\n      - targets: [")
                    .append(targets)
                    .append("]\n");
    }
    const std::string config = dir_.Write(
        "prometheus.yml",
        "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
        "rule_files:\n  - " +
            settings + "\n  - " + rules +
            "tarvik.rules.yml\n"
            "alerting:\n  alertmanagers:\n    - static_configs:\n        - targets: ['127.0.0.1:" +
            std::to_string(kAlertmanagerPort) + "']\n" + scrape,
        0644);
    // Alerts go to Alertmanager at every evaluation, not once a minute.
    prometheus_ = std::make_unique<Daemon>(
        std::vector<std::string>{"/usr/bin/prometheus", "--config.file=" + config,
                                 "--storage.tsdb.path=" + dir_.Mkdir("tsdb"),
                                 "--rules.alert.resend-delay=1s",
                                 "--web.listen-address=127.0.0.1:" + std::to_string(kPromPort)},
        dir_.Path() + "/prometheus.log");
  }

  // Alertmanager with the package's whole example configuration, its
  // receivers filled in (as an administrator does) with the test's webhook,
  // and its waits made test-sized.
  void StartAlertmanager() {
    std::string config = ReadFile(Source() + "/packaging/monitoring/alertmanager/alertmanager.yml");
    const std::string hook =
        "webhook_configs:\n      - url: http://127.0.0.1:" + std::to_string(kWebhookPort);
    const std::vector<std::pair<std::string, std::string>> edits = {
        {"email_configs:\n      - to: 'mail-team@example.org'", hook + "/mail"},
        {"email_configs:\n      - to: 'mail-team-pager@example.org'", hook + "/pager"},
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

  // The alerts pending or firing now: "alertname instance" -> their
  // summary; nothing when Prometheus does not answer.
  static std::map<std::string, std::string> ActiveAlerts() {
    const std::string body = Get(kPromPort, "/api/v1/alerts");
    std::map<std::string, std::string> out;
    if (body.empty()) return out;
    const Json j = Json::parse(body);
    for (const Json& a : j.at("data").at("alerts")) {
      const Json& labels = a.at("labels");
      out[labels.at("alertname").get<std::string>() + " " +
          labels.value("instance", std::string())] = a.at("annotations").value("summary", "");
    }
    return out;
  }

  // Waits (at most two minutes, for a loaded machine) until the alerts
  // pending or firing are exactly want, and gives their summaries.
  std::map<std::string, std::string> WaitForAlerts(const std::set<std::string>& want) const {
    std::map<std::string, std::string> got;
    for (int i = 0; i < 1200; ++i) {
      got = ActiveAlerts();
      std::set<std::string> names;
      for (const auto& [name, summary] : got) names.insert(name);
      if (names == want) return got;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::string seen;
    for (const auto& [name, summary] : got)
      seen.append("  ").append(name + ": ").append(summary + "\n");
    ADD_FAILURE() << "after 120 s the alerts are:\n" << seen << Logs();
    return got;
  }

  // Waits until every rule group has been evaluated once more.
  void WaitForEvaluation() const {
    const auto evaluations = [] {
      std::map<std::string, std::string> out;
      const std::string body = Get(kPromPort, "/api/v1/rules");
      if (body.empty()) return out;
      const Json j = Json::parse(body);
      for (const Json& g : j.at("data").at("groups")) out[g.at("name")] = g.at("lastEvaluation");
      return out;
    };
    const std::map<std::string, std::string> before = evaluations();
    for (int i = 0; i < 1200; ++i) {
      const std::map<std::string, std::string> now = evaluations();
      bool all = now.size() == before.size();
      for (const auto& [group, at] : now) {
        const auto was = before.find(group);
        all = all && was != before.end() && was->second != at;
      }
      if (all) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    FAIL() << "the rules were not evaluated again within 120 s\n" << Logs();
  }

  TestDir dir_;
  std::string textfiles_;
  std::unique_ptr<Slapd> slapd_;
  std::vector<std::unique_ptr<Daemon>> nodes_;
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
  InstallTools("", {{"backup.json", dir_.Write("backup.json", backup.dump(), 0644)}});
  ASSERT_EQ(RunTextfile("daily"), "");
  EXPECT_TRUE(hook.WaitFor("TarvikBackupOld", "resolved")) << Logs();
  EXPECT_TRUE(hook.Received("TarvikLicenceExpired", "resolved").empty());

  // The example's inhibition: the backup old again, and its target failing
  // its lock check, which says why. Only the target's alert is sent.
  backup.at("response").at("backupStat").at("scan").at("lastScan") = 1718323200000;
  backup.at("response").at("lockok") = false;
  InstallTools("", {{"backup.json", dir_.Write("backup.json", backup.dump(), 0644)}});
  ASSERT_EQ(RunTextfile("daily"), "");
  const std::optional<Webhook::Alert> target = hook.WaitFor("TarvikBackupTargetUnusable", "firing");
  ASSERT_TRUE(target) << Logs();
  EXPECT_EQ(target->alert.at("labels").at("check"), "lockok");
  WaitFor("ALERTS{alertname=\"TarvikBackupOld\",alertstate=\"firing\"}", 1);
  std::this_thread::sleep_for(std::chrono::seconds(4));
  EXPECT_EQ(hook.Received("TarvikBackupOld", "firing").size(), 1U)
      << "the old backup was sent again, though its target's alert holds it back";
}

// Thresholds per job and per host, on four hosts of two jobs: the settings
// file is edited as docs/alerts.md shows, checked with promtool, and loaded
// by the reload of Debian's unit (SIGHUP). Each override takes effect on its
// own hosts only, a host's own value wins over its job's, the alert's text
// shows the host's value, and once the overrides are taken out again and
// Prometheus reloaded, every host is back on the value for every host.
TEST_F(PrometheusRoute, ThresholdsPerJobAndHostTakeEffectOnReload) {
  // Every host's backup 3 hours old and its licence ending in 60 days: no
  // alert with the defaults (26 hours, 30 days).
  const double now = Now();
  Json backup = Json::parse(ReadFile(FixturePath("daily/backup.json")));
  backup.at("response").at("backupStat").at("scan").at("lastScan") =
      static_cast<std::int64_t>((now - 3 * 3600) * 1000);
  Json licence = Json::parse(ReadFile(FixturePath("daily/licence.json")));
  licence.at("response").at("dateEnd") = static_cast<std::int64_t>((now + 60 * 86400) * 1000);
  InstallTools("", {{"backup.json", dir_.Write("backup.json", backup.dump(), 0644)},
                    {"licence.json", dir_.Write("licence.json", licence.dump(), 0644)}});
  ASSERT_EQ(RunTextfile("hourly"), "");
  ASSERT_EQ(RunTextfile("daily"), "");
  // The same files on each host, as its own tarvik-textfile would write them.
  std::vector<Host> hosts;
  for (const auto& [job, port] : std::vector<std::pair<std::string, int>>{
           {"mail", 9101}, {"mail", 9102}, {"archive", 9103}, {"archive", 9104}}) {
    const std::string dir = dir_.Mkdir("host" + std::to_string(port));
    for (const char* mode : {"hourly", "daily"}) {
      WriteFile(dir + "/tarvik_" + mode + ".prom", File(mode));
    }
    hosts.push_back({job, port, dir});
  }
  const std::string shipped =
      ReadFile(Source() + "/packaging/monitoring/prometheus/tarvik.settings.yml");
  const std::string settings = dir_.Write("etc/tarvik.settings.yml", shipped, 0644);
  StartServers(hosts, settings);
  WaitFor("tarvik:threshold:backup_max_age_seconds", hosts.size());
  WaitFor("tarvik:threshold:licence_ending_seconds", hosts.size());
  WaitForEvaluation();
  EXPECT_EQ(ActiveAlerts(), (std::map<std::string, std::string>{}));

  // Backups of job archive may be an hour old, but on its host 9104 a
  // day; licences on 9101 (job mail) warn 90 days ahead.
  const std::string overrides =
      "      - record: tarvik:setting:backup_max_age_seconds\n"
      "        expr: vector(3600)\n"
      "        labels:\n"
      "          job: archive\n"
      "      - record: tarvik:setting:backup_max_age_seconds\n"
      "        expr: vector(86400)\n"
      "        labels:\n"
      "          instance: " +
      hosts[3].Instance() +
      "\n"
      "      - record: tarvik:setting:licence_ending_seconds\n"
      "        expr: vector(7776000)\n"
      "        labels:\n"
      "          instance: " +
      hosts[0].Instance() + "\n";
  ASSERT_EQ(shipped.back(), '\n');
  const auto load = [&](const std::string& text) {
    WriteFile(settings, text);
    const Result<process::Exit> check =
        process::Run({"/usr/bin/promtool", "check", "rules", settings});
    EXPECT_EQ(FailureText(check), "") << (check.Ok() ? check.Value().stdout_text : "");
    prometheus_->Signal(SIGHUP);
  };
  load(shipped + overrides);
  const std::map<std::string, std::string> fired = WaitForAlerts(
      {"TarvikBackupOld " + hosts[2].Instance(), "TarvikLicenceEndingSoon " + hosts[0].Instance()});
  const auto summary = [&fired](const std::string& alert) {
    const auto it = fired.find(alert);
    return it == fired.end() ? std::string() : it->second;
  };
  EXPECT_NE(summary("TarvikBackupOld " + hosts[2].Instance()).find("over 1 hour old"),
            std::string::npos)
      << summary("TarvikBackupOld " + hosts[2].Instance());
  EXPECT_NE(summary("TarvikLicenceEndingSoon " + hosts[0].Instance()).find("within 90 days"),
            std::string::npos)
      << summary("TarvikLicenceEndingSoon " + hosts[0].Instance());

  load(shipped);
  WaitForAlerts({});
  WaitFor("tarvik:threshold:backup_max_age_seconds == 93600", hosts.size());
  WaitFor("tarvik:threshold:licence_ending_seconds == 2592000", hosts.size());
}

// The example's inhibition rules hold back an alert only while the alert
// that explains it fires for the same host (and mode): alerts posted to the
// real Alertmanager with amtool, as Prometheus sends them. Content alerts go
// out while the host's file is stale: they keep the last success's state.
TEST_F(PrometheusRoute, AlertmanagerHoldsBackOnlyTheSameHostsAlerts) {
  for (const char* tool : {"/usr/bin/prometheus-alertmanager", "/usr/bin/amtool"}) {
    if (access(tool, X_OK) != 0) {
      GTEST_SKIP() << tool << " not found (package prometheus-alertmanager; scripts/deps "
                   << "installs it)";
    }
  }
  struct Case {
    Labels labels;
    bool held;  // by one of the first three
  };
  const std::vector<Case> cases = {
      // The causes.
      {{{"alertname", "TarvikProbeStale"}, {"instance", "a:9100"}, {"mode", "hourly"}}, false},
      {{{"alertname", "TarvikTextfileUnreadable"}, {"instance", "b:9100"}, {"mode", "daily"}},
       false},
      {{{"alertname", "TarvikBackupTargetUnusable"}, {"instance", "a:9100"}, {"check", "lockok"}},
       false},
      // What they explain, on the same host and mode.
      {{{"alertname", "TarvikProbeFailing"}, {"instance", "a:9100"}, {"mode", "hourly"}}, true},
      {{{"alertname", "TarvikProbeStale"}, {"instance", "b:9100"}, {"mode", "daily"}}, true},
      {{{"alertname", "TarvikBackupOld"}, {"instance", "a:9100"}}, true},
      // The same on another mode or host.
      {{{"alertname", "TarvikProbeFailing"}, {"instance", "a:9100"}, {"mode", "daily"}}, false},
      {{{"alertname", "TarvikProbeFailing"}, {"instance", "c:9100"}, {"mode", "hourly"}}, false},
      {{{"alertname", "TarvikBackupOld"}, {"instance", "b:9100"}}, false},
      // A content alert of the host whose hourly file is stale.
      {{{"alertname", "TarvikLicenceExpired"}, {"instance", "a:9100"}}, false},
  };
  Webhook hook(kWebhookPort);
  StartAlertmanager();
  for (int i = 0; i < 600 && Get(kAlertmanagerPort, "/-/ready").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (const Case& c : cases) {
    std::vector<std::string> argv = {
        "/usr/bin/amtool", "alert", "add",
        "--alertmanager.url=http://127.0.0.1:" + std::to_string(kAlertmanagerPort)};
    for (const auto& [k, v] : c.labels) argv.push_back(std::string(k).append("=").append(v));
    const Result<process::Exit> add = process::Run(argv);
    ASSERT_EQ(FailureText(add), "") << Logs();
  }
  const auto labels_of = [](const Json& alert) {
    Labels out;
    for (const auto& [k, v] : alert.at("labels").items()) out[k] = v.get<std::string>();
    return out;
  };
  // Alertmanager's own view first: each alert suppressed or active.
  std::map<Labels, std::string> state;
  for (int i = 0; i < 1200; ++i) {
    state.clear();
    const std::string body = Get(kAlertmanagerPort, "/api/v2/alerts");
    if (!body.empty()) {
      const Json alerts = Json::parse(body);
      for (const Json& a : alerts) state[labels_of(a)] = a.at("status").at("state");
    }
    bool all = state.size() == cases.size();
    for (const Case& c : cases) {
      const auto it = state.find(c.labels);
      all = all && it != state.end() && it->second == (c.held ? "suppressed" : "active");
    }
    if (all) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Then what reached the webhook: every alert not held back, and none of
  // those held back (their groups are due at the same time).
  std::set<Labels> sent;
  for (int i = 0; i < 1200; ++i) {
    sent.clear();
    for (const Case& c : cases) {
      for (const Webhook::Alert& a : hook.Received(c.labels.at("alertname"), "firing"))
        sent.insert(labels_of(a.alert));
    }
    bool all = true;
    for (const Case& c : cases) all = all && (c.held || sent.count(c.labels) == 1);
    if (all) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (const Case& c : cases) {
    std::string name;
    for (const auto& [k, v] : c.labels) name.append(k).append("=").append(v).append(" ");
    EXPECT_EQ(state[c.labels], c.held ? "suppressed" : "active") << name;
    EXPECT_EQ(sent.count(c.labels), c.held ? 0U : 1U) << name;
  }
}

}  // namespace
}  // namespace tarvik::testing
