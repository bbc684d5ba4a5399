// tarvik: prints one line of JSON describing this Zimbra host, for a
// time-series metrics pipeline. -hourly takes stock of the LDAP directory,
// -daily reports the release and what the Morvane suite says of itself.
#include <unistd.h>

#include <string>
#include <vector>

#include "daily.hpp"
#include "hourly.hpp"
#include "pkg/fatal/fatal.hpp"
#include "pkg/flag/flag.hpp"
#include "pkg/ldap/ldap.hpp"
#include "pkg/zimbra/localconfig.hpp"
#include "print.hpp"

namespace tarvik {
namespace {

constexpr std::string_view kBaseDir = "/opt/zimbra";
constexpr std::string_view kBindDN = "uid=zimbra,cn=admins,cn=zimbra";

void WriteStderr(const std::string& text) {
  ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
  (void)ignored;
}

int Run(int argc, char** argv) {
  if (std::string err = zimbra::ReadLocalConfig(kBaseDir); !err.empty()) Fatal(err);
  const std::string host_name = zimbra::Get("zimbra_server_hostname");
  const std::string ldap_host = zimbra::Get("ldap_host");
  const std::string bind_password = zimbra::Get("zimbra_ldap_password");

  // The query records point into outputJsonHourly: it stays here, in this
  // frame, until the process ends.
  TemplateJsonInfluxDaily output_json_daily;
  TemplateJsonInfluxHourly output_json_hourly;
  const HourlyQueries queries = FormHourlyQueries(host_name, output_json_hourly);

  ldap::ConnectResult connected = ldap::Connect(ldap_host, kBindDN, bind_password);
  if (!connected.err.empty()) Fatal(connected.err);

  bool daily = false;
  bool hourly = false;
  const std::vector<flag::Bool> flags{{"daily", "Daily excecution", &daily},
                                      {"hourly", "Hourly excecution", &hourly}};
  const std::string argv0 = argc > 0 ? argv[0] : "tarvik";
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const flag::Result parsed = flag::Parse(flags, args);
  switch (parsed.outcome) {
    case flag::Outcome::kHelp:
      WriteStderr(flag::Usage(argv0, flags));
      _exit(0);
    case flag::Outcome::kMalformed:
      WriteStderr(parsed.message + "\n" + flag::Usage(argv0, flags));
      _exit(2);
    case flag::Outcome::kParsed:
      break;
  }

  if (daily) {
    RunDaily(output_json_daily);
    PrintRecord(output_json_daily);
  } else if (hourly) {
    RunHourly(*connected.conn, queries);
    PrintRecord(output_json_hourly);
  } else {
    WriteStderr(flag::Usage(argv0, flags));
    _exit(1);
  }
  ldap::Close(std::move(connected.conn));
  return 0;
}

}  // namespace
}  // namespace tarvik

int main(int argc, char** argv) {
  return tarvik::Run(argc, argv);
}
