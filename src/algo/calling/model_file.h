// Model files of the learned callers: a plain "#" header followed by the payload,
// zlib-compressed, enciphered with AES-128-CBC under a fresh random key and IV per file,
// the AES key sealed for an RSA certificate, the whole envelope stored as base64 lines.
//
//   envelope: int32 little-endian n | sealed key (n bytes) | IV (16) | ciphertext
//
// No key material lives in the program: the certificate (DER) used for sealing and the
// private key (DER) used for opening are files named by the settings GALVORIN_MODEL_CERT
// and GALVORIN_MODEL_KEY, read afresh by each call.
//
// Errors: one line on standard error and false; nothing is thrown. A file that could
// not be written completely is removed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace galvorin {

bool writeModelFile(const std::string& path, const std::string& header, const std::string& payload);
// Empty when GALVORIN_MODEL_CERT names a certificate a model can be sealed for, else why
// not; lets a packing run refuse at start instead of after its work.
std::string modelCertificateProblem();
// Appends to header (its "#" lines, each with "\n") and payload.
bool readModelFile(const std::string& path, std::string& header, std::string& payload);
// zlib format at the default level; false unless the stream was finished.
bool deflateBytes(const std::vector<uint8_t>& in, std::vector<uint8_t>& out);

}  // namespace galvorin
