/*
 * Runs the Python authorization server as a child process of the test and talks to its control
 * paths over HTTPS. The constructor hands the options over as command-line arguments and returns
 * only once the child's port file exists, so the addresses built afterwards carry a real port.
 * State and Control then use a new client per call and throw unless the answer is a 200. Paths
 * from Host go to the child, paths from Local are opened by this process.
 */
#include "oauth/authorization_server.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/tls_fixture.h"

namespace tessiva::test {

namespace {

#ifdef _WIN32
// The host's files through Wine's drive Z:.
const std::string kHostRoot = "Z:";
#else
const std::string kHostRoot;
#endif

// A file that cannot be opened reads as an empty string, so the timeout message below still gets
// built when there is no log yet.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Looks only for the package folders and starts no Python, and names the first one missing:
// without flask the reason speaks of python3-flask.
std::optional<std::string> AuthorizationServer::Unavailable() {
  if (auto reason = HostToolsUnavailable()) return reason;
  for (const char* package : {"authlib", "flask", "werkzeug"}) {
    if (!std::filesystem::exists(kHostRoot + "/usr/lib/python3/dist-packages/" + package)) {
      return std::string("authorization server unavailable: python3-") + package +
             " is missing (apt-get install python3-authlib python3-flask)";
    }
  }
  return std::nullopt;
}

AuthorizationServer::AuthorizationServer(const AuthorizationServerOptions& options,
                                         std::chrono::milliseconds startup) {
  const TestCertificates& certificates = TestCertificates::Get();
  process_ = std::make_unique<HostPython>(
      "../oauth/authorization_server.py",
      std::vector<std::string>{"--dir", folder_.Host(""), "--cert", certificates.Host(options.certificate), "--key",
                               certificates.Host("server.key"), "--access-expires",
                               std::to_string(options.access_expires), "--approve-after",
                               std::to_string(options.approve_after), "--slow-down-at",
                               std::to_string(options.slow_down_at), "--interval", std::to_string(options.interval),
                               "--lifetime", "240"},
      folder_.Host("server.log"));
  // The steady clock keeps a change of the system time from shortening or stretching the wait.
  const auto deadline = std::chrono::steady_clock::now() + startup;
  const std::filesystem::path port_file = folder_.Local("port");
  while (!std::filesystem::exists(port_file)) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("the authorization server did not listen in time:\n" +
                               ReadAll(folder_.Local("server.log")));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  port_ = static_cast<std::uint16_t>(std::stoi(ReadAll(port_file)));
}

std::unique_ptr<platform::HttpClient> AuthorizationServer::Client() const {
  platform::HttpClientSettings settings;
  settings.ca_file = TestCertificates::Get().CaFile();
  return platform::MakeHttpClient(settings);
}

AuthorizationServerState AuthorizationServer::State() const {
  const platform::HttpResult result = Client()->Get(Url("/test/state"));
  const auto* response = std::get_if<platform::HttpResponse>(&result);
  // A request that got no HTTP response leaves the pointer null, so that is tested before the
  // status is read.
  if (!response || response->status != 200) throw std::runtime_error("the authorization server's state is not there");
  const nlohmann::json json = nlohmann::json::parse(response->body.View());
  AuthorizationServerState state;
  // at() throws on a missing key, so a field renamed in the script fails the test instead of
  // reading as 0 or an empty list.
  state.token_requests = json.at("token_requests").get<int>();
  state.grants = json.at("grants").get<std::vector<std::string>>();
  state.access_tokens = json.at("access_tokens").get<std::vector<std::string>>();
  state.valid_refresh_tokens = json.at("valid_refresh_tokens").get<std::vector<std::string>>();
  state.device_polls = json.at("device_polls").get<int>();
  state.authorize_requests = json.at("authorize_requests").get<int>();
  return state;
}

// The text is appended to the path as it is. It may therefore carry a query, as in
// "answer?status=503&body=", whose values the caller must have percent-encoded.
void AuthorizationServer::Control(const std::string& what) const {
  const platform::HttpResult result = Client()->Get(Url("/test/" + what));
  const auto* response = std::get_if<platform::HttpResponse>(&result);
  if (!response || response->status != 200) throw std::runtime_error("the authorization server did not take " + what);
}

}  // namespace tessiva::test
