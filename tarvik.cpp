// tarvik: prints one line of JSON describing this Zimbra host, for a
// time-series metrics pipeline. -hourly takes stock of the LDAP directory,
// -daily reports the release and what the Morvane suite says of itself.
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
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
constexpr std::string_view kBindDn = "uid=zimbra,cn=admins,cn=zimbra";

void WriteStderr(const std::string& text) {
  ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
  (void)ignored;
}

// The value of r, or the run ends here with its failure: the one place that
// decides to stop.
template <class T>
T OrFatal(Result<T> r) {
  if (!r.Ok()) Fatal(r.Error());
  return std::move(r).Value();
}

void OrFatal(const Result<void>& r) {
  if (!r.Ok()) Fatal(r.Error());
}

int Run(int argc, char** argv) {
  const zimbra::LocalConfig config = OrFatal(zimbra::ReadLocalConfig(kBaseDir));
  const std::string host_name = config.Get("zimbra_server_hostname");
  const std::string ldap_host = config.Get("ldap_host");
  const std::string bind_password = config.Get("zimbra_ldap_password");
  // StartTLS when the host's configuration says its directory offers it, as
  // Zimbra's own services do; "ssl_allow_untrusted_certs" is Zimbra's switch
  // for not checking the certificate.
  const ldap::TlsSetting tls{config.Get("ldap_starttls_supported") == "1",
                             config.Get("ssl_allow_untrusted_certs") != "true"};
  const HourlyQueries queries = FormHourlyQueries(host_name);

  std::unique_ptr<ldap::Conn> conn = OrFatal(ldap::Connect(ldap_host, kBindDn, bind_password, tls));

  bool daily = false;
  bool hourly = false;
  // "excecution" is the usage text as schedulers and scripts have long seen
  // it; it is kept, misspelling and all, so that nothing matching it breaks.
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
    OrFatal(PrintRecord(OrFatal(RunDaily())));
  } else if (hourly) {
    HourlyRecord record;
    OrFatal(RunHourly(*conn, queries, record));
    OrFatal(PrintRecord(record));
  } else {
    WriteStderr(flag::Usage(argv0, flags));
    _exit(1);
  }
  ldap::Close(std::move(conn));
  return 0;
}

}  // namespace
}  // namespace tarvik

int main(int argc, char** argv) {
  return tarvik::Run(argc, argv);
}
