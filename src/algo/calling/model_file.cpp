/*
 * Packs a header and payload into a model file and unpacks them again. Writing runs deflate, seal,
 * base64 and then the file, so nothing on disk is touched until the envelope is ready; reading
 * splits off the header lines, decodes, opens the envelope and inflates. The envelope layout is
 * written in sealWith() and parsed in open(), and the two must change together. Steps signal
 * failure by returning false.
 */
#include "algo/calling/model_file.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "base/error_catalog.h"
#include "base/openssl_ptr.h"
#include "base/run_files.h"
#include "base/text.h"
#include "readdata/stream/io_handle.h"

namespace galvorin {

namespace {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// With the file and why: a user holding several model files must know which one it is.
void decodeFailed(const std::string& path, const char* why) {
  std::fprintf(stderr, errorFormat("Failed to decode model data of %s: %s\n"), path.c_str(), why);
}
void encodeFailed() { std::fprintf(stderr, "%s", errorFormat("Failed to encode model data\n")); }

// The DER file a setting names; false with a message naming the setting or the file.
bool readKeyFile(const char* setting, std::vector<uint8_t>& der) {
  const char* path = std::getenv(setting);
  if (!path || !*path) {
    std::fprintf(stderr, errorFormat("Model key material is not configured: set %s\n"), setting);
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, errorFormat("Failed to open %s file %s: %s\n"), setting, path, std::strerror(errno));
    return false;
  }
  der.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Appends the inflated bytes to out, one buffer at a time, and returns true only when zlib reports
// the end of the stream. On false, out may already hold part of the data.
bool inflateBytes(const uint8_t* in, size_t n, std::string& out) {
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (inflateInit(&zs) != Z_OK) return false;
  zs.next_in = const_cast<Bytef*>(in);
  zs.avail_in = static_cast<uInt>(n);
  unsigned char buf[4096];
  int rc;
  do {
    zs.next_out = buf;
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.append(reinterpret_cast<char*>(buf), sizeof buf - zs.avail_out);
    // A full buffer (avail_out 0) may still have output waiting, so only spare room together with
    // used-up input shows that the data was cut off.
    if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
      rc = Z_DATA_ERROR;  // input ended before the stream did
      break;
    }
  } while (rc != Z_STREAM_END);
  inflateEnd(&zs);
  return rc == Z_STREAM_END;
}

bool sealWith(const std::vector<uint8_t>& der, const std::vector<uint8_t>& plain, std::vector<uint8_t>& envelope);

bool seal(const std::vector<uint8_t>& plain, std::vector<uint8_t>& envelope) {
  std::vector<uint8_t> der;
  if (!readKeyFile("GALVORIN_MODEL_CERT", der)) return false;
  // readKeyFile() has printed its own reason by now, while sealWith() is silent, so only the
  // latter gets the general message.
  return sealWith(der, plain, envelope) || (encodeFailed(), false);
}

bool sealWith(const std::vector<uint8_t>& der, const std::vector<uint8_t>& plain, std::vector<uint8_t>& envelope) {
  const unsigned char* p = der.data();
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) return false;
  EvpPkeyPtr key(X509_get_pubkey(cert.get()));
  if (!key) return false;
  const EVP_CIPHER* cipher = EVP_aes_128_cbc();
  const int n = EVP_PKEY_size(key.get());
  const int ivLen = EVP_CIPHER_iv_length(cipher);
  // Sized for the worst case before any pointer into it is taken, since later growth could move
  // the buffer. With a 2048-bit RSA key and 1000 plain bytes this is 4 + 256 + 16 + 1000 + 16 =
  // 1292; the padded ciphertext takes 1008, so the resize at the end leaves 1284.
  envelope.assign(4 + n + ivLen + plain.size() + EVP_CIPHER_block_size(cipher), 0);
  for (int i = 0; i < 4; ++i) envelope[i] = static_cast<uint8_t>((static_cast<uint32_t>(n) >> (8 * i)) & 0xff);
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  unsigned char* ek = envelope.data() + 4;
  int ekl = 0;
  EVP_PKEY* keys[] = {key.get()};
  // Makes the random AES key and IV and writes the sealed key and the IV straight into their
  // places. A sealed key shorter than n would leave a gap before the IV, which open() looks for at
  // 4 + n.
  if (EVP_SealInit(ctx.get(), cipher, &ek, &ekl, envelope.data() + 4 + n, keys, 1) != 1 || ekl != n) return false;
  int len = 0, fin = 0;
  unsigned char* body = envelope.data() + 4 + n + ivLen;
  if (EVP_EncryptUpdate(ctx.get(), body, &len, plain.data(), static_cast<int>(plain.size())) != 1) return false;
  if (EVP_SealFinal(ctx.get(), body + len, &fin) != 1) return false;
  envelope.resize(4 + n + ivLen + len + fin);
  return true;
}

// Undoes seal() with the private key; path serves the messages only. payload is assigned at the
// very end, so a failure leaves it as it was.
bool open(const std::string& path, const std::vector<uint8_t>& envelope, std::string& payload) {
  std::vector<uint8_t> der;
  if (!readKeyFile("GALVORIN_MODEL_KEY", der)) return false;
  const unsigned char* p = der.data();
  EvpPkeyPtr key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
  if (!key) return decodeFailed(path, "the private key of GALVORIN_MODEL_KEY does not load"), false;
  const EVP_CIPHER* cipher = EVP_aes_128_cbc();
  const size_t ivLen = static_cast<size_t>(EVP_CIPHER_iv_length(cipher));
  const char* const cut = "it holds no sealed model data (empty, header-only, cut short or not a model file)";
  if (envelope.size() < 4) return decodeFailed(path, cut), false;
  // Assembled unsigned, then read as signed: FF FF FF FF gives -1 and is refused before it could
  // turn into a huge size. The length test also keeps the subtraction for ctLen from wrapping
  // below zero.
  uint32_t un = 0;
  for (int i = 0; i < 4; ++i) un |= static_cast<uint32_t>(envelope[i]) << (8 * i);
  const int32_t n = static_cast<int32_t>(un);
  if (n < 0 || envelope.size() < 4 + static_cast<size_t>(n) + ivLen) return decodeFailed(path, cut), false;
  const unsigned char* ek = envelope.data() + 4;
  const unsigned char* iv = ek + n;
  const unsigned char* ct = iv + ivLen;
  const size_t ctLen = envelope.size() - 4 - n - ivLen;
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  std::vector<uint8_t> plain(ctLen + EVP_CIPHER_block_size(cipher));
  int len = 0, fin = 0;
  if (!ctx || EVP_OpenInit(ctx.get(), cipher, ek, n, iv, key.get()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), plain.data(), &len, ct, static_cast<int>(ctLen)) != 1 ||
      EVP_OpenFinal(ctx.get(), plain.data() + len, &fin) != 1)
    return decodeFailed(path, "the sealed data does not open (damaged, cut short, or sealed for another key)"),
           false;
  std::string inflated;
  if (!inflateBytes(plain.data(), static_cast<size_t>(len + fin), inflated))
    return decodeFailed(path, "the opened data does not inflate (damaged or cut short)"), false;
  payload = std::move(inflated);
  return true;
}

}  // namespace

// Hands over all input at once with Z_FINISH and drains the buffer until the stream ends. Between
// rounds Z_OK or Z_BUF_ERROR just ask for more room. Empty input still gives a valid stream, and
// earlier content of out is discarded.
bool deflateBytes(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  out.clear();
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK) return false;
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  unsigned char buf[4096];
  int rc;
  do {
    zs.next_out = buf;
    zs.avail_out = sizeof buf;
    rc = deflate(&zs, Z_FINISH);
    if (rc == Z_STREAM_ERROR) break;
    out.insert(out.end(), buf, buf + (sizeof buf - zs.avail_out));
  } while (rc != Z_STREAM_END);
  deflateEnd(&zs);
  return rc == Z_STREAM_END;
}

// Makes the same tests as readKeyFile() and sealWith() up to extracting the public key, but
// returns the reason as text instead of printing it.
std::string modelCertificateProblem() {
  const char* path = std::getenv("GALVORIN_MODEL_CERT");
  if (!path || !*path)
    return "GALVORIN_MODEL_CERT is not set: it names the certificate (DER) a model file is sealed for";
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string("cannot open the GALVORIN_MODEL_CERT file ") + path + ": " + std::strerror(errno);
  std::vector<uint8_t> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const unsigned char* p = der.data();
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert || !EvpPkeyPtr(X509_get_pubkey(cert.get())))
    return std::string("the GALVORIN_MODEL_CERT file ") + path + " is no certificate in DER form";
  return std::string();
}

bool writeModelFile(const std::string& path, const std::string& header, const std::string& payload) {
  std::vector<uint8_t> plain(payload.begin(), payload.end()), compressed, envelope;
  if (!deflateBytes(plain, compressed)) return encodeFailed(), false;
  if (!seal(compressed, envelope)) return false;
  std::string body = base64_encode(envelope.data(), envelope.size(), false);
  // Written under a temporary name: a failed write (a full disk) keeps the earlier model.
  OutputFile file;
  // Cleared so that the handler below can tell an errno set by this creation from a stale one; if
  // it is still 0, EIO stands in.
  errno = 0;
  try {
    file = OutputFile(path);
  } catch (const std::runtime_error&) {
    // The creation's errno is still in place (nothing on the throw path sets it).
    std::fprintf(stderr, errorFormat("Failed to create model file %s: %s\n"), path.c_str(),
                 std::strerror(errno ? errno : EIO));
    return false;
  }
  std::unique_ptr<IOHandle> out(IOHandle::open(file.writePath().c_str(), "w"));
  if (!out) {
    std::fprintf(stderr, errorFormat("Failed to create model file %s: %s\n"), path.c_str(), std::strerror(errno));
    return false;
  }
  std::string text = header;
  // Without this line break the first base64 line would join the last header line and be read back
  // as header. An empty header gets none, so the payload starts on the first line.
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += body;
  int64_t wrote = out->write(text.data(), text.size());
  bool ok = wrote == static_cast<int64_t>(text.size()) && !out->error();
  // The last bytes reach the file only at the close: a full disk shows here.
  if (ok) ok = out->close() == 0 && !out->error();
  if (!ok) {
    std::fprintf(stderr, errorFormat("Failed to write to model file %s: %s\n"), path.c_str(), out->error_string());
    return false;
  }
  out.reset();
  try {
    file.commit();
  } catch (const std::runtime_error& e) {
    std::fputs(e.what(), stderr);
    return false;
  }
  return true;
}

// payload doubles as the buffer for the encoded text and is then replaced by the opened data. It
// must be empty on entry: text already in it would turn off the header test and be decoded with
// the file's. After a failure it may still hold encoded text.
bool readModelFile(const std::string& path, std::string& header, std::string& payload) {
  std::unique_ptr<IOHandle> in(IOHandle::open(path.c_str(), "r"));
  if (!in) {
    std::fprintf(stderr, errorFormat("Failed to open model file %s: %s\n"), path.c_str(), IOHandle::openError());
    return false;
  }
  char buf[4096];
  bool toHeader = false, lineStart = true;
  for (;;) {
    int64_t n = in->read_until(buf, sizeof buf - 1, '\n');
    if (n < 0 || in->error()) {
      std::fprintf(stderr, errorFormat("Failed to read model file %s: %s\n"), path.c_str(), in->error_string());
      return false;
    }
    if (n == 0) break;
    // Decided at a line's start and kept for the rest of it, since a line longer than the buffer
    // arrives in pieces. Once payload text has begun, a '#' line no longer counts as header.
    if (lineStart) toHeader = buf[0] == '#' && payload.empty();
    (toHeader ? header : payload).append(buf, static_cast<size_t>(n));
    lineStart = buf[n - 1] == '\n';
  }
  in->close();
  std::vector<uint8_t> envelope;
  int got = base64_decode(payload, envelope);
  // Text that does not decode is tried as a raw binary envelope. An empty file ends up here too,
  // with an empty envelope that open() refuses.
  if (got > 0)
    envelope.resize(static_cast<size_t>(got));
  else
    envelope.assign(payload.begin(), payload.end());
  return open(path, envelope, payload);
}

}  // namespace galvorin
