// POSIX side of the TLS client: OpenSSL over a plain Connection (Connect's, or a tunnel
// through a proxy), so the socket's deadline, signal handling and SIGPIPE rule stay in
// port_posix.cc alone.
#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "port/port.h"
#include "port/port_internal.h"
#include "util/host_name.h"

namespace corvane::port {
namespace {

// What the BIO under OpenSSL reads and writes through. It follows the record framing of
// what it reads, so that an end of stream inside a record tells from one between records.
struct Transport {
  std::unique_ptr<Connection> plain;
  bool eof = false;
  bool failed_on_its_own = false;  // the plain connection failed (reset, time-out)
  unsigned char header[5] = {};
  size_t header_have = 0;
  size_t body_left = 0;

  void Track(const unsigned char* p, size_t n) {
    while (n > 0) {
      if (body_left > 0) {
        const size_t take = std::min(n, body_left);
        body_left -= take;
        p += take;
        n -= take;
        continue;
      }
      header[header_have++] = *p++;
      --n;
      if (header_have == sizeof header) {
        body_left = size_t{header[3]} << 8 | header[4];
        header_have = 0;
      }
    }
  }
  bool MidRecord() const { return header_have > 0 || body_left > 0; }
};

Transport& TransportOf(BIO* bio) { return *static_cast<Transport*>(BIO_get_data(bio)); }

int BioRead(BIO* bio, char* out, size_t size, size_t* read) {
  Transport& t = TransportOf(bio);
  BIO_clear_retry_flags(bio);
  const long r = t.plain->Receive(out, size);
  if (r <= 0) {
    t.eof = r == 0;
    t.failed_on_its_own = r < 0;
    return 0;
  }
  t.Track(reinterpret_cast<const unsigned char*>(out), static_cast<size_t>(r));
  *read = static_cast<size_t>(r);
  return 1;
}

int BioWrite(BIO* bio, const char* data, size_t size, size_t* written) {
  BIO_clear_retry_flags(bio);
  if (!TransportOf(bio).plain->SendAll(std::string_view(data, size))) {
    TransportOf(bio).failed_on_its_own = true;
    return 0;
  }
  *written = size;
  return 1;
}

long BioCtrl(BIO* bio, int command, long, void*) {
  if (command == BIO_CTRL_FLUSH) return 1;  // SendAll leaves nothing buffered
  if (command == BIO_CTRL_EOF) return TransportOf(bio).eof ? 1 : 0;
  return 0;
}

int BioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* TransportMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "corvane");
    if (m) {
      BIO_meth_set_read_ex(m, BioRead);
      BIO_meth_set_write_ex(m, BioWrite);
      BIO_meth_set_ctrl(m, BioCtrl);
      BIO_meth_set_create(m, BioCreate);
    }
    return m;
  }();
  return method;
}

// The client context and the sessions, kept for the process's life: never destroyed, so
// no exit handler can find them gone while a host thread still calls.
struct TlsState {
  std::mutex mutex;
  SSL_CTX* context = nullptr;
  std::vector<X509*> extra_cas;
  std::map<std::string, SSL_SESSION*> sessions;  // by "host:port"

  void ForgetSessions() {
    for (auto& [key, session] : sessions) SSL_SESSION_free(session);
    sessions.clear();
  }
};

TlsState& State() {
  static TlsState* const state = new TlsState;
  return *state;
}

// TLS 1.3 hands sessions out after the handshake, while the reply is read: they are
// taken here rather than after SSL_connect.
int OnNewSession(SSL* ssl, SSL_SESSION* session) {
  const auto* key = static_cast<const std::string*>(SSL_get_app_data(ssl));
  if (!key) return 0;
  TlsState& state = State();
  std::lock_guard lock(state.mutex);
  SSL_SESSION*& slot = state.sessions[*key];
  if (slot) SSL_SESSION_free(slot);
  slot = session;
  return 1;  // the reference is ours now
}

SSL_CTX* NewContext(const std::vector<X509*>& extra_cas) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (!context) return nullptr;
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // A machine without a store still trusts the extra CAs.
  SSL_CTX_set_default_verify_paths(context);
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  for (X509* ca : extra_cas) X509_STORE_add_cert(store, ca);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  // A close without close_notify is judged by Transport::MidRecord instead.
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(context, OnNewSession);
  return context;
}

// A name is matched against the DNS names of the subject alternative names only, never the
// subject's CN (OpenSSL would fall back to it when there are none); an IP host is never
// matched against the CN at all. A wildcard is a whole left-most label.
constexpr unsigned kHostFlags =
    X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS;

// The texts of the subject's CNs, for telling a certificate that names host there only.
std::vector<std::string> SubjectCns(X509* cert) {
  std::vector<std::string> cns;
  const X509_NAME* subject = X509_get_subject_name(cert);
  for (int at = -1; (at = X509_NAME_get_index_by_NID(subject, NID_commonName, at)) >= 0;) {
    const ASN1_STRING* text = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at));
    cns.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                     static_cast<size_t>(ASN1_STRING_length(text)));
  }
  return cns;
}

// "" when cert names host as ConnectTls requires, else why not, for a person.
std::string NameProblem(X509* cert, const std::string& host) {
  IpAddress ip;
  const HostForm form = ClassifyHost(host, &ip);
  const bool named =
      form == HostForm::kName
          ? X509_check_host(cert, host.data(), host.size(), kHostFlags, nullptr) == 1
          : form != HostForm::kRefused && X509_check_ip(cert, ip.bytes.data(), ip.size, 0) == 1;
  return named ? std::string() : internal::MisnamedText(host, SubjectCns(cert));
}

class TlsConnection final : public Connection {
 public:
  TlsConnection(std::unique_ptr<Connection> plain, std::string key) : key_(std::move(key)) {
    transport_.plain = std::move(plain);
  }
  // No close_notify: sending one could wait on a full window. OpenSSL would take the
  // missing one for a broken connection and spoil the session for the next exchange; a
  // fatal error has already dropped it from the cache when it happened.
  ~TlsConnection() override {
    if (ssl_) SSL_set_shutdown(ssl_, SSL_get_shutdown(ssl_) | SSL_SENT_SHUTDOWN);
    SSL_free(ssl_);
  }

  // Why the handshake failed: the transport's own failure, the certificate's problem, or
  // the protocol's.
  NetFailure HandshakeFailure(const std::string& host) const {
    if (!transport_.failed_on_its_own && ssl_ != nullptr) {
      const long verified = SSL_get_verify_result(ssl_);
      // The chain is kept while the handshake fails; the leaf comes first in a client's.
      STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl_);
      if ((verified == X509_V_ERR_HOSTNAME_MISMATCH ||
           verified == X509_V_ERR_IP_ADDRESS_MISMATCH) &&
          chain && sk_X509_num(chain) > 0) {
        return {NetCause::kTls, NameProblem(sk_X509_value(chain, 0), host)};
      }
      if (verified != X509_V_OK) {
        return {NetCause::kTls, "the certificate of " + host +
                                    " does not verify: " + X509_verify_cert_error_string(verified)};
      }
    }
    if (transport_.failed_on_its_own) return transport_.plain->LastFailure();
    if (transport_.eof) {
      return {NetCause::kClosed, host + " closed the connection during the TLS handshake"};
    }
    const unsigned long error = ERR_peek_last_error();
    char text[256] = "no TLS answer";
    if (error != 0) ERR_error_string_n(error, text, sizeof text);
    return {NetCause::kTls, "the TLS handshake with " + host + " failed: " + text};
  }

  bool Handshake(const std::string& host) {
    BIO* bio = BIO_new(TransportMethod());
    if (!bio) return false;
    BIO_set_data(bio, &transport_);
    TlsState& state = State();
    {
      std::lock_guard lock(state.mutex);
      if (!state.context) state.context = NewContext(state.extra_cas);
      ssl_ = state.context ? SSL_new(state.context) : nullptr;
      if (ssl_) {
        if (auto found = state.sessions.find(key_); found != state.sessions.end()) {
          SSL_set_session(ssl_, found->second);
        }
      }
    }
    if (!ssl_) {
      BIO_free(bio);
      return false;
    }
    SSL_set_bio(ssl_, bio, bio);
    SSL_set_app_data(ssl_, &key_);
    // An IP literal is matched against IP-address names only, by its bytes as ClassifyHost
    // reads them, and is never sent as SNI.
    IpAddress ip;
    const HostForm form = ClassifyHost(host, &ip);
    const bool named =
        form == HostForm::kName
            ? SSL_set_tlsext_host_name(ssl_, host.c_str()) && SSL_set1_host(ssl_, host.c_str())
            : form != HostForm::kRefused &&
                  X509_VERIFY_PARAM_set1_ip(SSL_get0_param(ssl_), ip.bytes.data(), ip.size);
    SSL_set_hostflags(ssl_, kHostFlags);
    if (named && SSL_connect(ssl_) == 1 && SSL_get_verify_result(ssl_) == X509_V_OK) return true;
    std::lock_guard lock(state.mutex);
    if (auto found = state.sessions.find(key_); found != state.sessions.end()) {
      SSL_SESSION_free(found->second);
      state.sessions.erase(found);
    }
    return false;
  }

  bool SendAll(std::string_view data) override {
    size_t written = 0;
    if (data.empty() || SSL_write_ex(ssl_, data.data(), data.size(), &written) == 1) return true;
    NoteRecordFailure();
    return false;
  }

  long Receive(char* buffer, size_t size) override {
    size_t read = 0;
    if (SSL_read_ex(ssl_, buffer, size, &read) == 1) return static_cast<long>(read);
    const bool closed = SSL_get_error(ssl_, 0) == SSL_ERROR_ZERO_RETURN && !transport_.MidRecord();
    NoteRecordFailure();
    return closed ? 0 : -1;
  }

  NetFailure LastFailure() const override {
    if (transport_.failed_on_its_own) return transport_.plain->LastFailure();
    if (transport_.eof) return {NetCause::kClosed, "the service closed the connection mid-record"};
    return {NetCause::kTls, "a broken TLS record: " + record_error_};
  }

  void ShutdownSend() override {
    SSL_shutdown(ssl_);
    transport_.plain->ShutdownSend();
  }

  void SetDeadline(Deadline deadline) override { transport_.plain->SetDeadline(deadline); }

 private:
  void NoteRecordFailure() {
    char text[256] = "";
    if (const unsigned long error = ERR_peek_last_error(); error != 0) {
      ERR_error_string_n(error, text, sizeof text);
    }
    record_error_ = text;
    ERR_clear_error();
  }

  Transport transport_;
  std::string key_;
  SSL* ssl_ = nullptr;
  std::string record_error_;
};

// OpenSSL's error queue is per thread; what a failure left there must not meet the next
// caller of libcrypto on this thread.
struct ClearErrorsOnExit {
  ~ClearErrorsOnExit() { ERR_clear_error(); }
};

}  // namespace

std::unique_ptr<Connection> StartTls(std::unique_ptr<Connection> plain, const std::string& host,
                                     uint16_t port, NetFailure* failure) {
  if (!plain) {
    if (failure) *failure = {NetCause::kConnect, "no connection to run TLS over"};
    return nullptr;
  }
  ClearErrorsOnExit clear_errors;
  auto tls = std::make_unique<TlsConnection>(std::move(plain), host + ":" + std::to_string(port));
  if (!tls->Handshake(host)) {
    if (failure) *failure = tls->HandshakeFailure(host);
    return nullptr;
  }
  return tls;
}

std::string internal::CertificateNameProblem(std::string_view pem, const std::string& host) {
  ClearErrorsOnExit clear_errors;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  if (!cert) return "no certificate";
  std::string problem = NameProblem(cert, host);
  X509_free(cert);
  return problem;
}

bool SetExtraTrustedCas(std::string_view pem) {
  ClearErrorsOnExit clear_errors;
  std::vector<X509*> cas;
  if (BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()))) {
    while (X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) cas.push_back(ca);
    BIO_free(bio);
  }
  if (cas.empty()) return false;
  SSL_CTX* context = NewContext(cas);
  TlsState& state = State();
  std::lock_guard lock(state.mutex);
  for (X509* ca : state.extra_cas) X509_free(ca);
  state.extra_cas = std::move(cas);
  SSL_CTX_free(state.context);
  state.context = context;  // null: made again on the next connection
  // A resumed session skips verification: one made under other trust must not be reused.
  state.ForgetSessions();
  return true;
}

}  // namespace corvane::port
