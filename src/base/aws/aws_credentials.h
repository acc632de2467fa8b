// Credentials of signed object-store requests, found where the AWS tools keep them:
// environment variables, the shared config and credentials files (named profiles)
// and the instance-metadata service. One process-wide instance serves every S3File;
// before each signature refresh() reloads a changed credentials file or re-fetches
// metadata credentials shortly before they expire.
//
// Settings: GALVORIN_AWS_METADATA_ADDR ("host[:port]") replaces the metadata
// service's link-local address (tests point it at loopback).
//
// Thread-safety: any thread may create or refresh the instance; refreshes are
// serialised, and signers read the keys through keys(), a consistent copy.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace galvorin {

class AWSCredentials {
 public:
  enum Source : int { kMetadata = 1, kFiles = 2, kEnvironment = 4, kAll = -1 };

  struct Keys {
    std::string accessKeyId;
    std::string secretKey;
    std::string sessionToken;
    std::string region;
  };

  // The lookup; throws std::runtime_error when nothing usable is configured.
  AWSCredentials(int sources, const char* profile);

  // false when a reload failed (the previous values stay in force).
  bool refresh();
  Keys keys() const;

  const std::string& configPath() const { return configPath_; }
  const std::string& configSection() const { return configSection_; }
  const std::string& credentialsPath() const { return credentialsPath_; }
  const std::string& profile() const { return profile_; }
  int64_t stamp() const;

  // The metadata service's "host[:port]".
  static std::string metadataAddress();

 private:
  void replace(const std::map<std::string, std::string>& m, const char* id, const char* secret,
               const char* token);

  std::string accessKeyId_, secretKey_, sessionToken_, region_;
  std::string configPath_, configSection_, credentialsPath_, profile_;
  int64_t stamp_ = 0;
  int sources_;
  mutable std::mutex valuesMutex_;
  mutable std::mutex refreshMutex_;  // guards stamp_ and serialises reloads
};

// The process-wide instance (all sources, no explicit profile); may throw on first use.
AWSCredentials* getAWSCredentials();

// 0 loaded, 1 unchanged (not reloaded; stamp gate), -1 failure.
int loadIniSection(const std::string& path, const std::string& section, std::map<std::string, std::string>& out,
                   int64_t* stamp);
// 0 loaded, 1 still valid for five more minutes (not fetched), -1 failure.
int loadInstanceMetadataCredentials(std::map<std::string, std::string>& out, int64_t* expiry);
// The region of the machine from the metadata service, or "" when unavailable.
std::string instanceMetadataRegion();

}  // namespace galvorin
