/*
 * Finds AWS keys and a region, and keeps the keys current while requests are being signed. The
 * constructor goes through config file, credentials file, instance metadata and environment, later
 * sources replacing earlier keys, and records in credentialsPath_ where refresh() should look
 * again: a file path, "." for the metadata service, or empty for keys that stay fixed. stamp_
 * belongs to that choice, being the file's modification time in the first case and the keys'
 * expiry in the second. refreshMutex_ admits one reload at a time, while valuesMutex_ is held just
 * to swap or copy values, so keys() does not wait for a file or network read.
 */
#include "base/aws/aws_credentials.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/http/http.h"
#include "base/text.h"

namespace galvorin {
namespace {

constexpr const char* kDefaultMetadataAddress = "169.254.169.254";
constexpr int kMetadataConnectMs = 1000;
constexpr int kMetadataIoMs = 3000;

// With kEnvironment off, every variable looks unset, so callers need no check of their own.
const char* env(int sources, const char* name) {
  return (sources & AWSCredentials::kEnvironment) ? std::getenv(name) : nullptr;
}

std::string valueOf(const std::map<std::string, std::string>& m, const char* key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

std::string stripSpace(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// One exchange with the metadata service: a session token first (PUT), then the
// request carrying it. Never through a proxy, with short timeouts, so a machine
// outside the cloud gives up quickly.
class MetadataSession {
 public:
  MetadataSession() { client_.setTimeouts(kMetadataConnectMs, kMetadataIoMs); }

  bool get(const std::string& path, std::string& answer) {
    // The token is fetched on first use and kept for the life of the session, so the role and
    // document requests share one PUT.
    if (token_.empty() && !fetchToken()) return false;
    HTTPRequest req = base("GET", path);
    req.headers["X-aws-ec2-metadata-token"] = token_;
    HTTPResponse resp;
    if (!client_.send(req, resp, HTTPAuth::plain()) || resp.status != 200) return false;
    answer = resp.body;
    return true;
  }

 private:
  HTTPRequest base(const char* method, const std::string& path) {
    HTTPRequest req;
    req.setURL("http://" + AWSCredentials::metadataAddress() + path);
    req.method = method;
    req.noProxy = 1;
    return req;
  }

  bool fetchToken() {
    HTTPRequest req = base("PUT", "/latest/api/token");
    req.headers["X-aws-ec2-metadata-token-ttl-seconds"] = "21600";
    HTTPResponse resp;
    if (!client_.send(req, resp, HTTPAuth::plain()) || resp.status != 200 || resp.body.empty()) return false;
    token_ = stripSpace(resp.body);
    return !token_.empty();
  }

  HTTPClient client_;
  std::string token_;
};

bool parseExpiration(const std::string& text, int64_t& out) {
  static const char* const formats[] = {"%Y-%m-%dT%H:%M:%SZ", "%Y%m%dT%H%M%SZ"};
  for (const char* f : formats) {
    struct tm tm {};
    const char* end = strptime(text.c_str(), f, &tm);
    // The whole text must match a format; trailing characters make it fail. timegm() reads the
    // fields as UTC, whatever the local time zone.
    if (end && *end == '\0') {
      out = static_cast<int64_t>(timegm(&tm));
      return true;
    }
  }
  return false;
}

std::atomic<AWSCredentials*> gInstance{nullptr};
std::mutex gInstanceMutex;

}  // namespace

std::string AWSCredentials::metadataAddress() {
  const char* v = std::getenv("GALVORIN_AWS_METADATA_ADDR");
  return v && *v ? v : kDefaultMetadataAddress;
}

// Returns 0 when the file was read, 1 when a reload is not due and -1 on failure. A file that
// lacks the section also gives 0 and adds nothing to out. With a null stamp the file is read
// unconditionally.
int loadIniSection(const std::string& path, const std::string& section, std::map<std::string, std::string>& out,
                   int64_t* stamp) {
  if (stamp) {
    int64_t now = static_cast<int64_t>(time(nullptr));
    // With a stamp of 1000, calls up to time 1300 return here without touching the file; later
    // ones reload only if its modification time has grown. Zero means nothing was loaded yet and
    // skips this test.
    if (*stamp != 0 && now <= *stamp + 300) return 1;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    if (static_cast<int64_t>(st.st_mtime) <= *stamp) return 1;
    *stamp = static_cast<int64_t>(st.st_mtime);
  }
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return -1;
  std::unique_ptr<FILE, int (*)(FILE*)> guard(f, std::fclose);
  // Collected apart from out, so a malformed line further down leaves the caller's map unchanged.
  std::map<std::string, std::string> loaded;
  bool inSection = false;
  char buf[1024];
  while (std::fgets(buf, sizeof buf, f)) {
    std::string line(buf);
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    line = stripSpace(line);
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']') {
      inSection = stripSpace(line.substr(1, line.size() - 2)) == section;
      continue;
    }
    if (!inSection) continue;
    size_t eq = line.find('=');
    // Only lines of the wanted section are checked; other sections may hold anything.
    if (eq == std::string::npos) return -1;
    loaded[stripSpace(line.substr(0, eq))] = stripSpace(line.substr(eq + 1));
  }
  for (auto& [k, v] : loaded) out[k] = v;
  return 0;
}

int loadInstanceMetadataCredentials(std::map<std::string, std::string>& out, int64_t* expiry) {
  // Keys are renewed once 299 seconds or less remain: with an expiry of 10000, a call at 9700
  // returns 1 and one at 9701 asks the service. An expiry of 0 always asks.
  if (expiry && static_cast<int64_t>(time(nullptr)) + 299 < *expiry) return 1;
  MetadataSession session;
  const std::string base = "/latest/meta-data/iam/security-credentials/";
  std::string role, doc;
  if (!session.get(base, role)) return -1;
  role = stripSpace(role);
  // The first answer is the role name, which becomes the last path segment of the second request,
  // so an empty name or one with a slash is rejected.
  if (role.empty() || role.find('/') != std::string::npos || !session.get(base + role, doc)) return -1;
  // Parsing without exceptions turns bad JSON into a discarded value, reported as -1 like any
  // other failure.
  nlohmann::json j = nlohmann::json::parse(doc, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return -1;
  std::map<std::string, std::string> members;
  for (auto it = j.begin(); it != j.end(); ++it)
    if (it.value().is_string()) members[it.key()] = it.value().get<std::string>();
  if (valueOf(members, "Code") != "Success") return -1;
  int64_t when = 0;
  std::string exp = valueOf(members, "Expiration");
  if (expiry && !exp.empty() && parseExpiration(exp, when)) *expiry = when;
  for (auto& [k, v] : members) out[k] = v;
  return 0;
}

std::string instanceMetadataRegion() {
  MetadataSession session;
  std::string zone;
  if (!session.get("/latest/meta-data/placement/availability-zone", zone)) return std::string();
  // A zone is its region plus a letter suffix, so cutting back to the last digit turns
  // "us-east-1a" into "us-east-1".
  zone = stripSpace(zone);
  while (!zone.empty() && !std::isdigit(static_cast<unsigned char>(zone.back()))) zone.pop_back();
  return zone;
}

AWSCredentials::AWSCredentials(int sources, const char* profile) : sources_(sources) {
  const char* prof = profile ? profile : env(sources, "AWS_PROFILE");
  if (prof && *prof) {
    profile_ = prof;
    // The config file titles a named profile's section "profile NAME", while the credentials file
    // uses the bare name; "default" is the same in both.
    configSection_ = std::string("profile ") + prof;
  } else {
    profile_ = "default";
    configSection_ = "default";
  }
  std::string home;
  if (const char* h = env(sources, "HOME")) {
    home = h;
  } else if (const passwd* pw = getpwuid(geteuid())) {
    if (pw->pw_dir) home = pw->pw_dir;
  }
  if (sources & kFiles) {
    std::map<std::string, std::string> m;
    // A path given by variable must load, otherwise construction fails; the default path under the
    // home directory may be absent.
    if (const char* p = env(sources, "AWS_CONFIG_FILE")) {
      if (loadIniSection(p, configSection_, m, nullptr) != 0)
        throw std::runtime_error(std::string("Failed to load from AWS_CONFIG_FILE ") + p);
      configPath_ = p;
    } else if (!home.empty()) {
      std::string p = home + "/.aws/config";
      if (loadIniSection(p, configSection_, m, nullptr) == 0) configPath_ = p;
    }
    if (!m.empty()) {
      accessKeyId_ = valueOf(m, "aws_access_key_id");
      secretKey_ = valueOf(m, "aws_secret_access_key");
      sessionToken_ = valueOf(m, "aws_session_token");
      region_ = valueOf(m, "region");
    }
    m.clear();
    if (const char* p = env(sources, "AWS_SHARED_CREDENTIALS_FILE")) {
      if (loadIniSection(p, profile_, m, &stamp_) != 0)
        throw std::runtime_error(std::string("Failed to load from AWS_SHARED_CREDENTIALS_FILE ") + p);
      credentialsPath_ = p;
    } else if (!home.empty()) {
      std::string p = home + "/.aws/credentials";
      // A failed load can already have set stamp_ to a file time, which must not be passed to the
      // metadata step below as an expiry.
      if (loadIniSection(p, profile_, m, &stamp_) == 0) credentialsPath_ = p;
      else stamp_ = 0;
    }
    if (!m.empty()) {
      accessKeyId_ = valueOf(m, "aws_access_key_id");
      secretKey_ = valueOf(m, "aws_secret_access_key");
      sessionToken_ = valueOf(m, "aws_session_token");
    }
  }
  bool envKeys = env(sources, "AWS_ACCESS_KEY_ID") || env(sources, "AWS_SECRET_ACCESS_KEY");
  // Environment keys override everything, so the metadata service is not asked then.
  if ((sources & kMetadata) && credentialsPath_.empty() && !envKeys) {
    std::map<std::string, std::string> m;
    credentialsPath_ = ".";
    if (loadInstanceMetadataCredentials(m, &stamp_) != 0) credentialsPath_.clear();
    if (!m.empty()) {
      accessKeyId_ = valueOf(m, "AccessKeyId");
      secretKey_ = valueOf(m, "SecretAccessKey");
      sessionToken_ = valueOf(m, "Token");
    }
  }
  if (envKeys) {
    const char* id = env(sources, "AWS_ACCESS_KEY_ID");
    const char* secret = env(sources, "AWS_SECRET_ACCESS_KEY");
    if (!id || !secret)
      throw std::runtime_error("Both environment variables AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY has to be set");
    accessKeyId_ = id;
    secretKey_ = secret;
    const char* token = env(sources, "AWS_SESSION_TOKEN");
    // A token from a file belongs to other keys, so it is dropped even when the variable is unset.
    sessionToken_ = token ? token : "";
    // Static keys: the files and the metadata service no longer matter.
    credentialsPath_.clear();
  }
  if (accessKeyId_.empty() || secretKey_.empty()) throw std::runtime_error("No aws credential configured");
  // The region is chosen apart from the keys: this variable, then the config file, then the
  // instance's zone, then the fixed default.
  if (const char* r = env(sources, "AWS_DEFAULT_REGION"); r && *r) region_ = r;
  if (region_.empty() && (sources & kMetadata)) region_ = instanceMetadataRegion();
  if (region_.empty()) region_ = "us-east-1";
}

void AWSCredentials::replace(const std::map<std::string, std::string>& m, const char* id, const char* secret,
                             const char* token) {
  // All three change under one lock, so keys() cannot pair a new id with an old secret.
  std::lock_guard<std::mutex> lock(valuesMutex_);
  accessKeyId_ = valueOf(m, id);
  secretKey_ = valueOf(m, secret);
  sessionToken_ = valueOf(m, token);
}

bool AWSCredentials::refresh() {
  if (credentialsPath_.empty()) return true;
  std::lock_guard<std::mutex> lock(refreshMutex_);
  std::map<std::string, std::string> m;
  if (credentialsPath_ == ".") {
    // A result of 1 means the current keys are still good, which counts as success; a failure
    // leaves them in place and returns false.
    int rc = loadInstanceMetadataCredentials(m, &stamp_);
    if (rc < 0) return false;
    if (rc == 0) replace(m, "AccessKeyId", "SecretAccessKey", "Token");
    return true;
  }
  int rc = loadIniSection(credentialsPath_, profile_, m, &stamp_);
  if (rc < 0) return false;
  if (rc == 0) replace(m, "aws_access_key_id", "aws_secret_access_key", "aws_session_token");
  return true;
}

AWSCredentials::Keys AWSCredentials::keys() const {
  std::lock_guard<std::mutex> lock(valuesMutex_);
  return Keys{accessKeyId_, secretKey_, sessionToken_, region_};
}

int64_t AWSCredentials::stamp() const {
  std::lock_guard<std::mutex> lock(refreshMutex_);
  return stamp_;
}

AWSCredentials* getAWSCredentials() {
  if (AWSCredentials* c = gInstance.load(std::memory_order_acquire)) return c;
  // Built outside the lock, so two threads may each construct one; the later finds the stored
  // pointer and its own copy is destroyed on return. If the constructor throws, gInstance stays
  // null and the next call tries again.
  auto fresh = std::make_unique<AWSCredentials>(AWSCredentials::kAll, nullptr);
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  if (AWSCredentials* c = gInstance.load(std::memory_order_acquire)) return c;
  gInstance.store(fresh.get(), std::memory_order_release);
  return fresh.release();
}

}  // namespace galvorin
