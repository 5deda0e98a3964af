#include "support/local_http_server.h"

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace velmora {
namespace {

// A self-signed certificate for IP 127.0.0.1 (valid for a hundred years) and
// its key. Test material only: nothing trusts it, which is the point.
constexpr char kTestCertificate[] = R"(-----BEGIN CERTIFICATE-----
MIIBkTCCATagAwIBAgIUAj02O2KDFPdctxSdK9wJEL08EWwwCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIxMjE0MzE1MloYDzIxMjYxMTE4
MTQzMTUyWjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAATOnatw5etFwF3ZIgVdBeART/M0Kogy6EdeyGG3ezVkJ5o0ORkYfLcj
Up6I6PgrYznml/U7Dd9ke2DjCO3TUt4mo2QwYjAdBgNVHQ4EFgQUJb6v8B+aCayp
RKFnk7iffFECKmgwHwYDVR0jBBgwFoAUJb6v8B+aCaypRKFnk7iffFECKmgwDwYD
VR0TAQH/BAUwAwEB/zAPBgNVHREECDAGhwR/AAABMAoGCCqGSM49BAMCA0kAMEYC
IQCnIYQpvtT25EIUTq0GXAq2lTiC9sP2Cqaaig5koLI/AAIhANqZjhNpQzLTdFP7
eQlBZLTmcStRUYmpV0PxF+JhDu7K
-----END CERTIFICATE-----
)";

constexpr char kTestKey[] = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgTOWkdM4tPUrIzFo+
FinG+hxIQ0ulF0G4J0+uXbO/Oa+hRANCAATOnatw5etFwF3ZIgVdBeART/M0Kogy
6EdeyGG3ezVkJ5o0ORkYfLcjUp6I6PgrYznml/U7Dd9ke2DjCO3TUt4m
-----END PRIVATE KEY-----
)";

void WriteFile(const std::filesystem::path& path, const char* text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

LocalHttpServer::LocalHttpServer()
    : LocalHttpServer(std::make_unique<httplib::Server>(), false, std::string()) {}

std::unique_ptr<LocalHttpServer> LocalHttpServer::WithSelfSignedTls() {
  std::string dir_template =
      (std::filesystem::temp_directory_path() / "velmora-tls-XXXXXX").string();
  if (mkdtemp(dir_template.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  const std::filesystem::path dir(dir_template);
  WriteFile(dir / "cert.pem", kTestCertificate);
  WriteFile(dir / "key.pem", kTestKey);
  auto server =
      std::make_unique<httplib::SSLServer>((dir / "cert.pem").c_str(), (dir / "key.pem").c_str());
  if (!server->is_valid())
    throw std::runtime_error("TLS test server could not load its certificate");
  return std::unique_ptr<LocalHttpServer>(
      new LocalHttpServer(std::move(server), true, dir.string()));
}

LocalHttpServer::LocalHttpServer(std::unique_ptr<httplib::Server> server, bool tls,
                                 std::string cert_dir)
    : server_(std::move(server)), tls_(tls), cert_dir_(std::move(cert_dir)) {
  // Runs after the handler, before the response is written: a client that has
  // its answer always finds its request recorded.
  server_->set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(mutex_);
    requests_.push_back({req.method, req.path, req.params, req.headers, req.body});
  });
}

LocalHttpServer::~LocalHttpServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
  if (!cert_dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(cert_dir_, ignored);
  }
}

void LocalHttpServer::Start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server could not bind to 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only takes effect on a running server, so the destructor must not
  // overtake the thread.
  while (!server_->is_running()) std::this_thread::yield();
}

std::string LocalHttpServer::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::string LocalHttpServer::BaseUrl() const {
  return (tls_ ? "https://" : "http://") + HostPort();
}

std::vector<ServedRequest> LocalHttpServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int LocalHttpServer::UnusedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("could not find a free port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

}  // namespace velmora
