// The VCF file indexer: builds the position index of a sorted VCF file, or copies a
// VCF file to a new output while indexing the copy.
//
//   indexVcfFile(input, nullptr)   index `input` in place ("<input>.idx" or ".tbi");
//   indexVcfFile(input, output)    copy every line to `output` (BGZF when it ends in
//                                  ".gz") and index the output; "-" reads standard input.
//
// The index kind follows the indexed file's own compression (".gz" -> ".tbi", else
// ".idx"), and a stale index of the other kind is removed. A record covers
// [POS - 1, POS - 1 + len(REF)), or up to INFO END when given; records whose end is
// not above their start are copied but not indexed.
// Errors: std::invalid_argument for "-" misuse, std::runtime_error for I/O errors,
// unsorted input (also a contig that comes back after another), short lines, and
// positions an index cannot hold; every message names the file.
#pragma once

namespace galvorin {

void indexVcfFile(const char* input, const char* output);

}  // namespace galvorin
