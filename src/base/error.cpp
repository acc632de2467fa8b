#include "base/error.h"

#include "base/text.h"

namespace galvorin {

std::string errorContextLine(const std::exception& e) {
  const auto* err = dynamic_cast<const Error*>(&e);
  if (!err) return {};
  const ErrorContext& c = err->context();
  const std::string message = e.what();
  std::string where;
  auto add = [&where](const std::string& part) {
    if (!where.empty()) where += ", ";
    where += part;
  };
  // A message that names the file says the most important part already; what is left
  // is where in it.
  if (!c.path.empty() && message.find(c.path) == std::string::npos) add("file " + c.path);
  if (c.line >= 0) add("line " + std::to_string(c.line));
  if (c.offset >= 0) {
    if (c.inBlock >= 0)
      add("BGZF block at byte offset " + std::to_string(c.offset) + " (data offset " + std::to_string(c.inBlock) + ")");
    else
      add("byte offset " + std::to_string(c.offset));
  }
  if (!c.record.empty() && message.find(c.record) == std::string::npos) add("record " + c.record);
  if (where.empty()) return {};
  return "Error context: " + where;
}

void printException(FILE* out, const std::exception& e) {
  // Messages name their files, and a remote file's name may hold a password or a
  // presigned signature.
  std::fprintf(out, "%s\n", maskCredentials(e.what()).c_str());
  std::string context = errorContextLine(e);
  if (!context.empty()) std::fprintf(out, "%s\n", maskCredentials(context).c_str());
}

}  // namespace galvorin
