// Fuzzes the model-file reader. Byte 0 picks the form: odd, the rest is the file as it
// lies on disk (header lines, base64 envelope, sealed key, IV, ciphertext), which must
// be refused with a message unless it opens whole; even, the rest is a payload that is
// sealed, written and read back, which must give the payload and header unchanged.
// The key pair comes from GALVORIN_MODEL_CERT / GALVORIN_MODEL_KEY (fuzz/run.sh makes
// one with openssl); without it only the refusal paths run.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "algo/calling/model_file.h"
#include "fuzz/fuzz_input.h"

using namespace galvorin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string header, payload;
  if (data[0] & 1) {
    close(fuzz::writeInput(data + 1, size - 1));
    readModelFile(fuzz::path(), header, payload);
    return 0;
  }
  if (!std::getenv("GALVORIN_MODEL_CERT") || !std::getenv("GALVORIN_MODEL_KEY")) return 0;
  const std::string given(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string head = "# model\n";
  const std::string path = fuzz::scratchPath("m.model");
  if (!writeModelFile(path, head, given)) return 0;
  if (!readModelFile(path, header, payload) || payload != given || header != head) __builtin_trap();
  unlink(path.c_str());
  return 0;
}
