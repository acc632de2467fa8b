// A fresh RSA key pair with its self-signed certificate, both DER, made with openssl
// for one test (never committed), for the model-file settings.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/vcf_test_util.h"

namespace galvorin::testing_support {

struct ModelKeys {
  std::string cert, key;
};

inline ModelKeys makeModelKeys(const TempDir& dir, const std::string& tag) {
  ModelKeys k{dir.file(tag + "_cert.der"), dir.file(tag + "_key.der")};
  std::string pem = dir.file(tag + "_key.pem");
  int status = 0;
  std::string out = vcftest::run("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=model-test -days 1 -keyout " +
                                     pem + " -outform DER -out " + k.cert + " 2>&1 && openssl pkey -in " + pem +
                                     " -outform DER -out " + k.key + " 2>&1",
                                 &status);
  EXPECT_EQ(status, 0) << out;
  return k;
}

// Points the settings at `k`.
inline void useModelKeys(const ModelKeys& k) {
  setenv("GALVORIN_MODEL_CERT", k.cert.c_str(), 1);
  setenv("GALVORIN_MODEL_KEY", k.key.c_str(), 1);
}

}  // namespace galvorin::testing_support
