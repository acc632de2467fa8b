// "s3://bucket/key" objects: an HTTPFile whose requests are signed with AWS
// Signature Version 4 on the process-wide credentials.
//
// Addressing (settings read when a handle is opened):
//  - virtual-hosted (default): https://<bucket><suffix>/<key>, the suffix from
//    GALVORIN_S3_HOST_SUFFIX or ".s3.amazonaws.com";
//  - path style when GALVORIN_S3_ENDPOINT is set ("scheme://host[:port]", for
//    stores that are not on the cloud, and loopback tests): <endpoint>/<bucket>/<key>.
// The key is taken as written and URI-encoded per segment on the wire. A signed
// request follows redirects only to the same host or to the bucket's regional
// endpoint of the same store.
#pragma once

#include "base/aws/aws_auth.h"
#include "readdata/stream/http_file.h"

namespace galvorin {

class S3File : public HTTPFile {
 public:
  S3File(const char* name, const char* mode);
  IOHandle* dup() override;

  // The virtual-host suffix in force (the setting or the build default).
  static std::string hostSuffix();

 private:
  S3File();
  void installRedirectPolicy();

  AWSAuth awsAuth_;
  std::string bucket_;
};

// Whether `host` is the regional endpoint of `bucket` in the store whose virtual-host
// suffix is `suffix` (".s3.amazonaws.com": <bucket>.s3.<region>.amazonaws.com or
// <bucket>.s3-<region>.amazonaws.com), compared without regard to case.
bool isRegionalEndpoint(const std::string& bucket, const std::string& suffix, const std::string& host);

}  // namespace galvorin
