// Windows side of the TLS client: Schannel through SSPI carries the records; the chain is
// judged here by CryptoAPI's chain engine (manual validation) and the name by our own
// reading of the subject alternative names, so that the extra CAs, IP-address hosts and
// certificates naming a host only in their CN are treated alike on every Windows and under
// Wine.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "port/port.h"
#include "port/port_internal.h"
#include "port/system_dlls_win32.h"
#include "util/host_name.h"

// clang-format off
#include <schannel.h>  // after the Windows headers
// clang-format on

namespace corvane::port {
namespace {

// Windows 7 offers TLS 1.2 only when asked for it by name. TLS 1.3 would need the newer
// SCH_CREDENTIALS, which only Windows 11 knows; 1.2 is what every till can have.
constexpr DWORD kProtocols = SP_PROT_TLS1_2_CLIENT;
constexpr DWORD kAcceptedProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
constexpr ULONG kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                                ISC_REQ_EXTENDED_ERROR | ISC_REQ_MANUAL_CRED_VALIDATION;
// Each read asks for one whole record's worth; a peer that sends more than this without
// completing a handshake or a record is not a TLS server.
constexpr size_t kReadChunk = 16 * 1024 + 512;
constexpr size_t kMaxPending = 1024 * 1024;
constexpr char kAlertRecord = 21;
// SECURITY_FLAG_IGNORE_CERT_CN_INVALID of wininet.h, which we need for nothing else: the
// policy's name check falls back to the subject's CN, so NameProblem does it instead.
constexpr DWORD kIgnoreName = 0x00001000;

// crypt32's and SSPI's functions, reached only past the entry points' checks that the
// system's own DLLs are loaded.
const win32::Crypt32& Crypt() { return *win32::Crypt32Dll(); }
const SecurityFunctionTableW& Ssp() { return *win32::Sspi(); }

// Schannel keeps client sessions per credentials handle and target name, and the target
// name is the host alone (it is also the SNI): so each host and port has a handle of its
// own, made on first use and kept for the library's life. A second handshake to the same
// peer is resumed, and a server on another port of the host is never offered its session.
// A failure is not kept; the next call tries again.
CredHandle* CredentialsFor(const std::string& host, uint16_t port) {
  static std::mutex mutex;
  // Never destroyed, like the CAs: nothing must call into Schannel while the DLL unloads.
  static auto* const handles = new std::map<std::string, CredHandle>;
  if (!win32::Sspi()) return nullptr;
  std::lock_guard<std::mutex> lock(mutex);
  const auto [slot, made] = handles->try_emplace(host + ":" + std::to_string(port));
  if (!made) return &slot->second;
  SCHANNEL_CRED cred{};
  cred.dwVersion = SCHANNEL_CRED_VERSION;
  cred.grbitEnabledProtocols = kProtocols;
  cred.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
  TimeStamp expiry;
  if (Ssp().AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W),
                                      SECPKG_CRED_OUTBOUND, nullptr, &cred, nullptr, nullptr,
                                      &slot->second, &expiry) != SEC_E_OK) {
    handles->erase(slot);
    return nullptr;
  }
  return &slot->second;
}

// --- The extra trusted CAs -----------------------------------------------------------------

class CaSet {
 public:
  explicit CaSet(HCERTSTORE store) : store_(store) {}
  ~CaSet() { Crypt().CertCloseStore(store_, 0); }
  CaSet(const CaSet&) = delete;
  CaSet& operator=(const CaSet&) = delete;

  HCERTSTORE store() const { return store_; }
  // Byte for byte: a root that merely shares a name or serial with one of ours is not ours.
  bool Holds(PCCERT_CONTEXT cert) const {
    PCCERT_CONTEXT c = nullptr;
    while ((c = Crypt().CertEnumCertificatesInStore(store_, c)) != nullptr) {
      if (c->cbCertEncoded == cert->cbCertEncoded &&
          std::memcmp(c->pbCertEncoded, cert->pbCertEncoded, c->cbCertEncoded) == 0) {
        Crypt().CertFreeCertificateContext(c);
        return true;
      }
    }
    return false;
  }

 private:
  HCERTSTORE store_;
};

// A connection in flight keeps the set it started with while a new one is put in place.
struct CaHolder {
  std::mutex mutex;
  std::shared_ptr<const CaSet> cas;
};
// Never destroyed: nothing must call into crypt32 while the DLL unloads.
CaHolder& ExtraCas() {
  static CaHolder* holder = new CaHolder;
  return *holder;
}

std::shared_ptr<const CaSet> CurrentCas() {
  CaHolder& holder = ExtraCas();
  std::lock_guard<std::mutex> lock(holder.mutex);
  return holder.cas;
}

// --- Verification ----------------------------------------------------------------------------

// ASCII from a certificate's wide text; "" for text outside ASCII, which names no host a
// URL can hold (an international name is in its xn-- form there).
std::string Ascii(const wchar_t* text) {
  std::string ascii;
  for (; text && *text; ++text) {
    if (*text <= L' ' || *text > L'~') return {};
    ascii.push_back(static_cast<char>(*text));
  }
  return ascii;
}

// The subject's CN, for telling a certificate that names host there only.
std::vector<std::string> SubjectCns(PCCERT_CONTEXT cert) {
  wchar_t cn[256];
  const DWORD length = Crypt().CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, 0,
                                                  const_cast<char*>(szOID_COMMON_NAME), cn, 256);
  if (length <= 1) return {};
  return {Ascii(cn)};
}

// "" when cert names host, else why not, for a person. The SSL chain policy would also take
// the subject's CN, and Wine's never matches an IP host: so the names are judged here, by
// ConnectTls's rule. A name is matched against the DNS names of the subject alternative
// names (ASCII case aside, a wildcard only as the whole left-most label), an IP literal
// against their IP addresses, by their bytes.
std::string NameProblem(PCCERT_CONTEXT cert, const std::string& host) {
  IpAddress ip;
  const HostForm form = ClassifyHost(host, &ip);
  bool named = false;
  const CERT_INFO* info = cert->pCertInfo;
  const CERT_EXTENSION* ext =
      Crypt().CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (form != HostForm::kRefused && ext &&
      Crypt().CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData,
                                  ext->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names,
                                  &size)) {
    for (DWORD i = 0; i < names->cAltEntry && !named; ++i) {
      const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
      if (form == HostForm::kName) {
        named = entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME &&
                CertificateNameMatches(Ascii(entry.pwszDNSName), host);
      } else {
        named = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
                entry.IPAddress.cbData == ip.size &&
                std::memcmp(entry.IPAddress.pbData, ip.bytes.data(), ip.size) == 0;
      }
    }
    LocalFree(names);
  }
  return named ? std::string() : internal::MisnamedText(host, SubjectCns(cert));
}

struct ChainFree {
  void operator()(PCCERT_CHAIN_CONTEXT chain) const { Crypt().CertFreeCertificateChain(chain); }
};
struct CertFree {
  void operator()(PCCERT_CONTEXT cert) const { Crypt().CertFreeCertificateContext(cert); }
};
struct StoreClose {
  void operator()(HCERTSTORE store) const { Crypt().CertCloseStore(store, 0); }
};

std::string Hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
  return text;
}

// The chain engine's error bits in words; what is left over as its number.
std::string ChainErrorText(DWORD errors) {
  static constexpr std::pair<DWORD, const char*> kNames[] = {
      {CERT_TRUST_IS_NOT_TIME_VALID, "expired or not yet valid"},
      {CERT_TRUST_IS_REVOKED, "revoked"},
      {CERT_TRUST_IS_NOT_SIGNATURE_VALID, "a signature does not verify"},
      {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, "not for server authentication"},
      {CERT_TRUST_IS_UNTRUSTED_ROOT, "issued by a CA that is not trusted"},
      {CERT_TRUST_IS_PARTIAL_CHAIN, "issued by a CA that is not trusted"},
  };
  std::string text;
  for (const auto& [bit, name] : kNames) {
    if ((errors & bit) == 0) continue;
    errors &= ~bit;
    if (text.find(name) == std::string::npos)
      text += (text.empty() ? "" : ", ") + std::string(name);
  }
  if (errors != 0) text += (text.empty() ? "" : ", ") + ("chain status " + Hex(errors));
  return text;
}

// The peer's chain must end in a root the system trusts, or in one of the extra CAs (which
// the chain engine reports as an untrusted root: they are in no system store, and Windows 7
// has no exclusive root store to put them in); expired, misnamed or broken chains fail.
// *why: the problem, for a person, when it is false.
bool Verified(CtxtHandle* context, const std::string& host, const std::wstring& wide_host,
              std::string* why) {
  *why = "the certificate of " + host + " cannot be checked";
  PCCERT_CONTEXT leaf_raw = nullptr;
  if (Ssp().QueryContextAttributesW(context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &leaf_raw) !=
          SEC_E_OK ||
      !leaf_raw) {
    return false;
  }
  const std::unique_ptr<const CERT_CONTEXT, CertFree> leaf(leaf_raw);
  const std::shared_ptr<const CaSet> cas = CurrentCas();

  // What the peer sent beside its certificate, and our CAs, for the engine to build from.
  const std::unique_ptr<void, StoreClose> more(
      Crypt().CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
  if (!more) return false;
  if (leaf->hCertStore) Crypt().CertAddStoreToCollection(more.get(), leaf->hCertStore, 0, 0);
  if (cas) Crypt().CertAddStoreToCollection(more.get(), cas->store(), 0, 0);

  LPSTR usage[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usage;
  PCCERT_CHAIN_CONTEXT chain_raw = nullptr;
  if (!Crypt().CertGetCertificateChain(nullptr, leaf.get(), nullptr, more.get(), &para, 0, nullptr,
                                       &chain_raw) ||
      !chain_raw) {
    return false;
  }
  const std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree> chain(chain_raw);
  if (chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) return false;
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  const bool ours = cas && cas->Holds(simple->rgpElement[simple->cElement - 1]->pCertContext);
  const DWORD forgiven = ours ? CERT_TRUST_IS_UNTRUSTED_ROOT : 0;
  if (const DWORD errors = chain->TrustStatus.dwErrorStatus & ~forgiven; errors != 0) {
    *why = "the certificate of " + host + " does not verify: " + ChainErrorText(errors);
    return false;
  }

  // The policy checks what the chain is for; the name is NameProblem's.
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = kIgnoreName;
  ssl.pwszServerName = const_cast<wchar_t*>(wide_host.c_str());
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.dwFlags = ours ? CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG : 0;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!Crypt().CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy,
                                                &status) ||
      status.dwError != 0) {
    *why = "the certificate of " + host + " does not verify: " + Hex(status.dwError);
    return false;
  }
  if (std::string problem = NameProblem(leaf.get(), host); !problem.empty()) {
    *why = std::move(problem);
    return false;
  }
  return true;
}

// Schannel was asked for TLS 1.2 only; a system that ignores that still must not be used.
bool NegotiatedTls12OrNewer(CtxtHandle* context) {
  SecPkgContext_ConnectionInfo info{};
  return Ssp().QueryContextAttributesW(context, SECPKG_ATTR_CONNECTION_INFO, &info) == SEC_E_OK &&
         (info.dwProtocol & kAcceptedProtocols) != 0;
}

// --- The connection ----------------------------------------------------------------------

// Appends what the peer sends next; what Receive gave (> 0 bytes, 0 its end, < 0 an error),
// -1 too when the peer has sent far more than any record or handshake needs.
long ReadMore(Connection& socket, std::string* pending) {
  if (pending->size() > kMaxPending) return -1;
  const size_t at = pending->size();
  pending->resize(at + kReadChunk);
  const long r = socket.Receive(pending->data() + at, kReadChunk);
  pending->resize(at + (r > 0 ? static_cast<size_t>(r) : 0));
  return r;
}

// Owns a security context from its first InitializeSecurityContext on.
class SecurityContext {
 public:
  SecurityContext() = default;
  ~SecurityContext() {
    if (valid_) Ssp().DeleteSecurityContext(&handle_);
  }
  SecurityContext(const SecurityContext&) = delete;
  SecurityContext& operator=(const SecurityContext&) = delete;

  CtxtHandle* get() { return &handle_; }
  bool valid() const { return valid_; }
  void set_valid() { valid_ = true; }

 private:
  CtxtHandle handle_{};
  bool valid_ = false;
};

// Sends what InitializeSecurityContext handed out (a handshake message or an alert) and
// frees it; false when sending failed.
bool SendToken(Connection& socket, SecBuffer& token) {
  if (!token.pvBuffer) return true;
  const bool sent =
      token.cbBuffer == 0 ||
      socket.SendAll(std::string_view(static_cast<const char*>(token.pvBuffer), token.cbBuffer));
  Ssp().FreeContextBuffer(token.pvBuffer);
  token.pvBuffer = nullptr;
  return sent;
}

// The client's side of the handshake. On success *early holds what the peer sent past its
// last handshake message (already application data).
bool Handshake(Connection& socket, CredHandle* cred, const std::wstring& target,
               SecurityContext* context, std::string* early, NetFailure* why) {
  std::string pending;
  // The socket's own failure, or its end, before the handshake was done. An end after bytes
  // that open no TLS record (content types 20 to 23) is the peer speaking something else:
  // Schannel may wait for more of them rather than refuse them.
  const auto lost = [&](long received) {
    const bool no_tls = !pending.empty() && (static_cast<unsigned char>(pending[0]) < 20 ||
                                             static_cast<unsigned char>(pending[0]) > 23);
    if (received < 0) {
      *why = socket.LastFailure();
    } else if (no_tls) {
      *why = {NetCause::kTls, "the service answered the TLS handshake with something else"};
    } else {
      *why = {NetCause::kClosed, "the service closed the connection during the TLS handshake"};
    }
    return false;
  };
  const auto refused = [&](SECURITY_STATUS status) {
    *why = {NetCause::kTls,
            "the TLS handshake failed: SECURITY_STATUS " + Hex(static_cast<DWORD>(status))};
    return false;
  };
  for (;;) {
    SecBuffer in[2] = {{static_cast<ULONG>(pending.size()), SECBUFFER_TOKEN, pending.data()},
                       {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc in_desc{SECBUFFER_VERSION, 2, in};
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc out_desc{SECBUFFER_VERSION, 1, &out};
    ULONG attributes = 0;
    const bool first = !context->valid();
    const SECURITY_STATUS status = Ssp().InitializeSecurityContextW(
        cred, first ? nullptr : context->get(), const_cast<wchar_t*>(target.c_str()), kContextFlags,
        0, 0, first ? nullptr : &in_desc, 0, first ? context->get() : nullptr, &out_desc,
        &attributes, nullptr);
    if (first && (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK)) context->set_valid();
    // On a failure the token is the alert that tells the peer why.
    if (!SendToken(socket, out)) return lost(-1);
    if (first && !context->valid()) return refused(status);
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      if (const long r = ReadMore(socket, &pending); r <= 0) return lost(r);
      continue;
    }
    // The server asked for a client certificate; we have none, and go on without one, on the
    // same input (Schannel has not consumed it).
    if (status == SEC_I_INCOMPLETE_CREDENTIALS) continue;
    if (!first) {
      if (in[1].BufferType == SECBUFFER_EXTRA) {
        pending.erase(0, pending.size() - std::min<size_t>(in[1].cbBuffer, pending.size()));
      } else {
        pending.clear();
      }
    }
    if (status == SEC_E_OK) {
      *early = std::move(pending);
      return true;
    }
    if (status != SEC_I_CONTINUE_NEEDED) return refused(status);
    if (pending.empty()) {
      if (const long r = ReadMore(socket, &pending); r <= 0) return lost(r);
    }
  }
}

class TlsConnection final : public Connection {
 public:
  TlsConnection(std::unique_ptr<Connection> socket, CredHandle* cred,
                std::unique_ptr<SecurityContext> context, const SecPkgContext_StreamSizes& sizes,
                std::string early)
      : socket_(std::move(socket)),
        cred_(cred),
        context_(std::move(context)),
        sizes_(sizes),
        encrypted_(std::move(early)) {}
  ~TlsConnection() override { SendCloseNotify(); }

  bool SendAll(std::string_view data) override {
    try {
      std::string record;
      while (!data.empty()) {
        const size_t n = std::min<size_t>(data.size(), sizes_.cbMaximumMessage);
        record.resize(sizes_.cbHeader + n + sizes_.cbTrailer);
        char* p = record.data();
        std::memcpy(p + sizes_.cbHeader, data.data(), n);
        SecBuffer b[4] = {{sizes_.cbHeader, SECBUFFER_STREAM_HEADER, p},
                          {static_cast<ULONG>(n), SECBUFFER_DATA, p + sizes_.cbHeader},
                          {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, p + sizes_.cbHeader + n},
                          {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc{SECBUFFER_VERSION, 4, b};
        if (Ssp().EncryptMessage(context_->get(), 0, &desc, 0) != SEC_E_OK) return false;
        const size_t size = b[0].cbBuffer + b[1].cbBuffer + b[2].cbBuffer;
        if (!socket_->SendAll(std::string_view(p, size))) {
          socket_failed_ = true;
          return false;
        }
        data.remove_prefix(n);
      }
      return true;
    } catch (...) {
      return false;
    }
  }

  long Receive(char* buffer, size_t size) override {
    if (size == 0) return 0;
    try {
      for (;;) {
        if (plain_at_ < plain_.size()) {
          // At most 1 GiB a call: the count must fit a long, which is 32-bit on Windows.
          const size_t n = std::min({size, plain_.size() - plain_at_, size_t{1} << 30});
          std::memcpy(buffer, plain_.data() + plain_at_, n);
          plain_at_ += n;
          return static_cast<long>(n);
        }
        if (state_ != State::kOpen) return state_ == State::kEnded ? 0 : -1;
        if (!encrypted_.empty() && Decrypt()) continue;
        if (state_ != State::kOpen) continue;
        const long r = ReadMore(*socket_, &encrypted_);
        // A close without close_notify between records ends a reply that was whole.
        if (r == 0) state_ = encrypted_.empty() ? State::kEnded : State::kBroken;
        if (r < 0) {
          state_ = State::kBroken;
          socket_failed_ = true;
        }
      }
    } catch (...) {
      state_ = State::kBroken;
      return -1;
    }
  }

  // TLS ends the sending side with close_notify; the socket's half-close then follows it.
  void ShutdownSend() override {
    SendCloseNotify();
    socket_->ShutdownSend();
  }

  void SetDeadline(Deadline deadline) override { socket_->SetDeadline(deadline); }

  NetFailure LastFailure() const override {
    if (socket_failed_) return socket_->LastFailure();
    return {NetCause::kTls, "a broken TLS record"};
  }

 private:
  enum class State { kOpen, kEnded, kBroken };

  // Decrypts the records at the front of encrypted_ into plain_; false when a record is not
  // whole yet, or when the stream ended (state_ says how).
  bool Decrypt() {
    SecBuffer b[4] = {{static_cast<ULONG>(encrypted_.size()), SECBUFFER_DATA, encrypted_.data()},
                      {0, SECBUFFER_EMPTY, nullptr},
                      {0, SECBUFFER_EMPTY, nullptr},
                      {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, b};
    const SECURITY_STATUS status = Ssp().DecryptMessage(context_->get(), &desc, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) return false;
    if (status == SEC_I_CONTEXT_EXPIRED) {  // the peer's close_notify
      state_ = State::kEnded;
      peer_closed_ = true;
      return false;
    }
    // A renegotiation is refused like a broken record: we never offered one.
    if (status != SEC_E_OK) {
      state_ = State::kBroken;
      return false;
    }
    // Wine hands the peer's close_notify over as a record of no data, not as
    // SEC_I_CONTEXT_EXPIRED: an alert record (type 21, in the clear) that gives no data ends
    // the stream there too.
    const bool alert = encrypted_[0] == kAlertRecord;
    plain_.clear();
    plain_at_ = 0;
    std::string rest;
    for (const SecBuffer& x : b) {
      if (x.BufferType == SECBUFFER_DATA) plain_.assign(static_cast<char*>(x.pvBuffer), x.cbBuffer);
      if (x.BufferType == SECBUFFER_EXTRA) rest.assign(static_cast<char*>(x.pvBuffer), x.cbBuffer);
    }
    encrypted_ = std::move(rest);
    if (alert && plain_.empty()) {
      state_ = State::kEnded;
      peer_closed_ = true;
      return false;
    }
    return true;
  }

  // Once, and only while the peer may still listen: a broken stream, or one the peer ended
  // with its own close_notify, gets nothing. The alert is a few bytes, so its send waits
  // only on a peer that stopped reading a full window, and then no longer than any send.
  void SendCloseNotify() {
    if (close_sent_ || peer_closed_ || state_ == State::kBroken) return;
    close_sent_ = true;
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer in{sizeof type, SECBUFFER_TOKEN, &type};
    SecBufferDesc in_desc{SECBUFFER_VERSION, 1, &in};
    if (Ssp().ApplyControlToken(context_->get(), &in_desc) != SEC_E_OK) return;
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc out_desc{SECBUFFER_VERSION, 1, &out};
    ULONG attributes = 0;
    Ssp().InitializeSecurityContextW(cred_, context_->get(), nullptr, kContextFlags, 0, 0, nullptr,
                                     0, nullptr, &out_desc, &attributes, nullptr);
    SendToken(*socket_, out);
  }

  std::unique_ptr<Connection> socket_;
  CredHandle* cred_;
  std::unique_ptr<SecurityContext> context_;
  SecPkgContext_StreamSizes sizes_;
  std::string encrypted_;  // received, not yet decrypted
  std::string plain_;      // decrypted, from plain_at_ on not yet handed out
  size_t plain_at_ = 0;
  State state_ = State::kOpen;
  bool peer_closed_ = false;
  bool close_sent_ = false;
  bool socket_failed_ = false;  // the socket under it failed (reset, time-out)
};

}  // namespace

std::unique_ptr<Connection> StartTls(std::unique_ptr<Connection> socket, const std::string& host,
                                     uint16_t port, NetFailure* failure) {
  NetFailure why{NetCause::kTls, "no memory for TLS"};
  const auto fail = [&] {
    if (failure) *failure = std::move(why);
    return nullptr;
  };
  try {
    if (!win32::Crypt32Dll() || !win32::Sspi()) {
      return (why = {NetCause::kTls, "the system's crypt32.dll or secur32.dll cannot be loaded"},
              fail());
    }
    // Host names and IP literals are ASCII; anything else names no certificate we could check.
    std::wstring wide_host;
    for (const char c : host) {
      if (c <= ' ' || c > '~') return (why = {NetCause::kTls, "no host name for TLS"}, fail());
      wide_host.push_back(static_cast<wchar_t>(c));
    }
    if (wide_host.empty()) return (why = {NetCause::kTls, "no host name for TLS"}, fail());
    CredHandle* cred = CredentialsFor(host, port);
    if (!cred) return (why = {NetCause::kTls, "Schannel gives no credentials"}, fail());
    if (!socket) return (why = {NetCause::kConnect, "no connection to run TLS over"}, fail());
    auto context = std::make_unique<SecurityContext>();
    std::string early;
    if (!Handshake(*socket, cred, wide_host, context.get(), &early, &why)) return fail();
    SecPkgContext_StreamSizes sizes{};
    if (!NegotiatedTls12OrNewer(context->get())) {
      return (why = {NetCause::kTls, host + " speaks no TLS 1.2 or newer"}, fail());
    }
    std::string unverified;
    if (!Verified(context->get(), host, wide_host, &unverified)) {
      return (why = {NetCause::kTls, unverified}, fail());
    }
    if (Ssp().QueryContextAttributesW(context->get(), SECPKG_ATTR_STREAM_SIZES, &sizes) !=
            SEC_E_OK ||
        sizes.cbMaximumMessage == 0) {
      return (why = {NetCause::kTls, "Schannel gives no record sizes"}, fail());
    }
    return std::make_unique<TlsConnection>(std::move(socket), cred, std::move(context), sizes,
                                           std::move(early));
  } catch (...) {
    return fail();
  }
}

std::string internal::CertificateNameProblem(std::string_view pem, const std::string& host) {
  if (!win32::Crypt32Dll()) return "no certificate";
  DWORD size = 0;
  const auto length = static_cast<DWORD>(pem.size());
  if (!Crypt().CryptStringToBinaryA(pem.data(), length, CRYPT_STRING_BASE64HEADER, nullptr, &size,
                                    nullptr, nullptr)) {
    return "no certificate";
  }
  std::vector<BYTE> der(size);
  if (!Crypt().CryptStringToBinaryA(pem.data(), length, CRYPT_STRING_BASE64HEADER, der.data(),
                                    &size, nullptr, nullptr)) {
    return "no certificate";
  }
  const std::unique_ptr<const CERT_CONTEXT, CertFree> cert(
      Crypt().CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size));
  if (!cert) return "no certificate";
  return NameProblem(cert.get(), host);
}

const void* internal::TlsCredentialsFor(const std::string& host, uint16_t port) {
  return CredentialsFor(host, port);
}

bool SetExtraTrustedCas(std::string_view pem) {
  static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  if (!win32::Crypt32Dll()) return false;
  try {
    const HCERTSTORE store =
        Crypt().CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
    if (!store) return false;
    std::shared_ptr<const CaSet> cas;
    try {
      cas = std::make_shared<const CaSet>(store);
    } catch (...) {
      Crypt().CertCloseStore(store, 0);
      throw;
    }
    size_t count = 0;
    for (size_t at = pem.find(kBegin); at != std::string_view::npos; at = pem.find(kBegin, at)) {
      const size_t end = pem.find(kEnd, at);
      if (end == std::string_view::npos) break;
      const std::string_view block = pem.substr(at, end + kEnd.size() - at);
      at = end + kEnd.size();
      DWORD size = 0;
      const auto length = static_cast<DWORD>(block.size());
      if (!Crypt().CryptStringToBinaryA(block.data(), length, CRYPT_STRING_BASE64HEADER, nullptr,
                                        &size, nullptr, nullptr)) {
        continue;
      }
      std::vector<BYTE> der(size);
      if (Crypt().CryptStringToBinaryA(block.data(), length, CRYPT_STRING_BASE64HEADER, der.data(),
                                       &size, nullptr, nullptr) &&
          Crypt().CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                                   CERT_STORE_ADD_USE_EXISTING, nullptr)) {
        ++count;
      }
    }
    // Text without a certificate changes nothing, as on the other port.
    if (count == 0) return false;
    CaHolder& holder = ExtraCas();
    std::lock_guard<std::mutex> lock(holder.mutex);
    holder.cas = std::move(cas);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace corvane::port
