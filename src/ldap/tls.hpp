// StartTLS on a connection before its bind (tls.cpp), and the checks of the
// server's certificate that libldap leaves out (cert.cpp).
//
// Private to src/ldap.
#pragma once

#include <ldap.h>

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "ldap/internal.hpp"
#include "ldap/ldap.hpp"

namespace tarvik::ldap {

// Sends StartTLS, awaits its answer and runs the handshake, bounded as a
// whole by one silence bound; then, when tls.verify_peer asks for it, checks
// that the certificate is issued for host as a server. Every failure reads
// "cannot start TLS with PEER: WHY" under code 200, or is the silence
// bound's, and marks l ended once the handshake has begun.
Result<void> StartTls(Link& l, const TlsSetting& tls, std::string_view host);

// The reason given for a certificate that does not chain to a trusted
// authority, or is not issued for host as a server: libldap reports several
// of these alike, so one text covers all.
std::string UntrustedCertificate(std::string_view host);

// Whether a failed handshake's return code and diagnostic message are
// libldap's for a certificate whose chain or name does not verify.
bool RejectedCertificate(int rc, std::string_view diagnostic);

// The checks that libldap leaves out, made by GnuTLS on the certificate
// that libldap has already verified up to a trusted authority: that it
// names host as RFC 6125 says (a name in a subjectAltName dNSName, an
// address in an iPAddress one, the subject's CN only for a name and only
// when there is no dNSName at all; libldap would also take the CN of a
// certificate whose subjectAltName names other hosts), and that an extended
// key usage, when it has one, allows TLS server authentication.
bool IssuedForServer(LDAP* ld, std::string_view host);

}  // namespace tarvik::ldap
