// ZOZOvevuZezi: the training side of the germline model. A traversal run writes two
// labelled tables, <output>.SNP and <output>.INDEL, one row per labelled call
// (label, CHROM, 0-based POS, the feature list's values; rows by formatFeatureRow's
// rules). A run without inputs and reference packs two externally trained model
// texts with their feature lists into the model file REVEdoviVuduz reads. The
// algorithm registers from zozovevuzezi.cpp (group "_DNAModelTrain_", not listed);
// these are its rules free of the driver, so that tests can drive them.
//
// Labels: 0 false call; 1, 2, 3 a true call that is heterozygous, homozygous ALT or
// another genotype; -1 no row.
#pragma once

#include <ctime>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace galvorin {

class VCFRecord;
class VCFHeader;

namespace learn {

// The label of a call from its truth-comparison record, whose header names the truth
// sample T first and the query sample Q second. V(S, K) is S's FORMAT K values joined
// by commas ("" when missing); the first rule that applies:
//   V(Q,BD) not TP/FP: -1;  TP: GT "0/1" 1, "1/1" 2, else 3;
//   FP and V(T,BD) not FN: 0;
//   FP and FN: T GT heterozygous ("0/1" "0/2" "0|1" "1|0" "0|2" "2|0") 1, homozygous
//   ("1/1" "2/2" "1|1" "2|2" "3|3" "3/3") 2, else Q GT "1/2" 3, else -1.
// Texts compare exactly ("1/0" is not heterozygous here).
int truthLabel(const VCFRecord& truth, const VCFHeader& truthHeader);

// INFO LABEL as an integer (leading blanks and a sign allowed, trailing text ignored);
// absent or without a value: -1. A value with no leading number, or out of range,
// throws std::invalid_argument "stol".
int labelFromInfo(const VCFRecord& call);

// "##Created on Y-M-D by Galvorin Inc \n", no zero padding.
std::string modelFileHeader(const std::tm& localDate);

// The model payload from a packing parameter object: "model_ID", "algo_name",
// "algo_param", the two model texts read whole from the files "SNP_model" and
// "INDEL_model" name, and "SNP_features" / "INDEL_features" when present; compact JSON,
// keys in byte order. Throws std::invalid_argument with the JSON reader's type texts
// ("type must be string, but is null" for a missing key), and std::runtime_error
// naming a model text file that cannot be read (with the system error).
std::string packModelPayload(const nlohmann::json& param, const std::string& algoName);

}  // namespace learn
}  // namespace galvorin
