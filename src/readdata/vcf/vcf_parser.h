// parseVcfRecord: one data line as the reader cache split it (VCFCache::Event) turned
// into the record model the writers print (VCFRecord), the reading counterpart of
// VCFRecord::write.
//
// Every column is taken as text and values stay strings; symbolic alleles ("<...>")
// become their one-byte codes. The header is consulted only for its sample names, in
// the order of the sample columns. Nothing is reported: malformed columns give
// whatever the rules make of them (an ALT piece that is empty stays an empty allele).
//
// Lifetime: `ref` and `alts` point into the event's text, which must outlive every use
// of the record; every other member holds copies.
#pragma once

#include "readdata/vcf/vcf_cache.h"
#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_record.h"

namespace galvorin {

VCFRecord& parseVcfRecord(const VCFCache::Event& event, const VCFHeader& header, VCFRecord& record);

}  // namespace galvorin
