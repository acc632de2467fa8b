// VarCal's finish: jitter, normalisation, the positive and negative mixtures, VQSLOD,
// culprits, and the three outputs (recalibration VCF, tranches file, plot data).
//
// The order of the generator's draws is part of the contract (a fixed seed reproduces
// every output): jitter in data order, missing values in annotation-major order, the
// positive model, the negative model, then the plot sample's shuffles.
#include <errno.h>
#include <strings.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <ctime>
#include <numeric>
#include <stdexcept>

#include "algo/varcal/gaussian_mixture.h"
#include "algo/varcal/tranche.h"
#include "algo/varcal/varcal.h"
#include "base/error_catalog.h"
#include "base/run_files.h"
#include "base/text.h"
#include "base/timers.h"
#include "readdata/reference/fasta.h"
#include "readdata/stream/io_handle.h"
#include "readdata/vcf/genome_index.h"
#include "readdata/vcf/vcf_cache.h"
#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_writer.h"

namespace galvorin {
namespace varcal {

// The tests run in a fixed order and the first hit wins, over the whole path, directories
// included, and with case respected. "/ref/hg19/b37.fa" therefore gives "hg19", although the file
// name says b37.
const char* guessAssembly(const std::string& path) {
  auto has = [&path](const char* p) { return path.find(p) != std::string::npos; };
  if (has("hg18")) return "hg18";
  if (has("hg19")) return "hg19";
  if (has("b36")) return "b36";
  if (has("b37") || has("v37")) return "b37";
  if (has("hg38")) return "hg38";
  return "hg19";
}

std::string recalLine(const std::string& contig, const VariantDatum& d, const std::vector<std::string>& annotations) {
  // position is 0-based, so POS adds 1, while position + refLength is already the 1-based last
  // base. Position 99 with refLength 3 prints POS 100 and END=102. The sum is made in 64 bits so
  // that it cannot wrap.
  std::string out = printfText("%s\t%u\t.\tN\t<VQSR>\t.\t.\tEND=%lld", contig.c_str(), d.position + 1,
                               static_cast<long long>(d.position) + d.refLength);
  if (d.bad) out += ";NEGATIVE_TRAIN_SITE";
  if (d.training) out += ";POSITIVE_TRAIN_SITE";
  out += printfText(";VQSLOD=%.4f;culprit=", d.lod);
  // The index counts in the annotation order left by normalizeData, so the names passed in must be
  // in that same order. An index of -1, or one past the list, prints NULL.
  const bool known = d.culpritIndex >= 0 && static_cast<size_t>(d.culpritIndex) < annotations.size();
  out += known ? annotations[static_cast<size_t>(d.culpritIndex)] : "NULL";
  out += '\n';
  return out;
}

}  // namespace varcal

namespace {

const char kVersion[] = "galvorin-genomics-201808.05";

bool sameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Copies only the pointers, so what a model writes through the list lands in the VariantDatum
// records themselves.
std::vector<Datum*> asData(const std::vector<VariantDatum*>& list) { return {list.begin(), list.end()}; }

[[noreturn]] void throwCannotOpen(const std::string& path, int err) {
  throw std::invalid_argument("cannot open file " + path + ", " + std::strerror(err));
}

// The stream's error state and errno are read first, because fclose ends the stream and may change
// errno. fclose runs even after a failed write, so the stream is released on both paths, and a
// write error takes precedence in the message.
void closeOrThrow(FILE* f, const std::string& algo, const std::string& path) {
  const bool failed = std::ferror(f) != 0;
  const int writeErr = errno;
  if (std::fclose(f) != 0 || failed)
    throw std::runtime_error("Error: " + printfText("%s: Failed to close file %s: %s\n", algo.c_str(), path.c_str(),
                                                    std::strerror(failed ? writeErr : errno)));
}

}  // namespace

void VarCal::finish() {
  // The generator is also reset at the end of this method, so a second call returns here as well.
  if (!random_) return;  // help mode
  std::fprintf(stderr, "data size = %lu\n", static_cast<unsigned long>(data_.size()));
  // This has to come before the jitter below, which changes the annotation values in place.
  if (!dumpPath_.empty()) {
    std::vector<VariantDatum*> all;
    for (VariantDatum& d : data_) all.push_back(&d);
    dumpData("collected", all);
  }
  // The list follows the order of the names here, not that of the annotations, and this sets the
  // order of the draws. With annotations FS, HaplotypeScore, a record's HaplotypeScore draw comes
  // first. Reordering the names changes every seeded output.
  std::vector<size_t> jitter;
  for (const char* name : {"HaplotypeScore", "FS", "InbreedingCoeff", "SQR"})
    for (size_t k = 0; k < annotations_.size(); ++k)
      if (sameName(annotations_[k], name)) jitter.push_back(k);
  long mq = -1;
  for (size_t k = 0; k < annotations_.size(); ++k)
    if (sameName(annotations_[k], "MQ")) mq = static_cast<long>(k);
  const double maxMq = param_.max_mq;
  // This is the value the logit below gives for x equal to max_mq. With max_mq 60 it is log(60.01
  // / 0.01), about 8.70.
  const double capped = std::log((maxMq + 0.01) / 0.01);
  double largest = 0;
  Random48& rnd = *random_;
  for (VariantDatum& d : data_) {
    // Only values within 0.01 of zero use up a draw; missing and larger ones leave the generator
    // untouched. The noise spreads records that share an exact zero, which would otherwise form a
    // spike without variance.
    for (size_t k : jitter)
      if (!std::isnan(d.x[k]) && std::fabs(d.x[k]) < 0.01) d.x[k] += 0.01 * rnd.nextGaussian();
    if (mq < 0 || std::isnan(d.x[static_cast<size_t>(mq)])) continue;
    double& x = d.x[static_cast<size_t>(mq)];
    if (maxMq > 0) {
      // The largest raw value is kept for the warning after the loop, so it must be read before x
      // is transformed.
      largest = std::max(largest, x);
      if (x >= maxMq + 0.000001) {
        // A value above the maximum has no place on the logit scale, whose denominator reaches
        // zero at max_mq + 0.01. As NaN it is flagged missing when recalibrate builds the missing
        // flags.
        x = NAN;
      } else {
        // The 0.01 at either end keeps the logit finite over the whole range from 0 to max_mq.
        // With max_mq 60, x = 0 gives about -8.70, x = 30 gives 0 and x = 60 gives about 8.70.
        x = std::log((x + 0.01) / (maxMq + 0.01 - x));
        // Records at the maximum all map to the same value, so they are spread with noise of
        // standard deviation 0.05. The test is on the transformed scale, which is why it compares
        // with capped.
        if (std::fabs(x - capped) <= 0.01) x += 0.05 * rnd.nextGaussian();
      }
    } else if (std::fabs(x) < 0.01) {
      x += 0.05 * rnd.nextGaussian();
    }
  }
  if (maxMq > 0 && largest >= maxMq + 0.000001)
    std::fprintf(stderr, "maximum values of MQ in the vcf files is %f, bigger than --max_mq %f\n", largest, maxMq);
  // An exception in here skips the commit below, so the plot file does not take its final name.
  // The resources and the input are released only afterwards, since the error texts built by
  // inputsText still read the resources.
  recalibrate();
  plotOut_.commit();
  random_.reset();
  ignoredFilters_.reset();
  aggregateCaches_.clear();
  resources_.clear();
  input_.reset();
}

// Builds the line that ends the error messages, with its own newline. Only resources with
// training=true are listed, for example "name: input a.vcf, training resources r1.vcf, r2.vcf".
std::string VarCal::inputsText() const {
  std::string out = name_ + ": input " + inputPath_ + ", training resources";
  size_t n = 0;
  for (const Resource& r : resources_) {
    if (!r.training) continue;
    out += (n++ ? ", " : " ") + r.cache->path();
  }
  if (!n) out += " none (no resource has training=true)";
  return out + "\n";
}

void VarCal::trainModel(GaussianMixtureModel& model, const std::vector<VariantDatum*>& set, const char* which) {
  try {
    model.train(asData(set));
  } catch (const std::exception& e) {
    // The statistics know only the matrix; say which model and which files.
    std::string text = e.what();
    // The newline is added only when the model's message lacks one, so that the text appended next
    // starts on a line of its own.
    if (text.empty() || text.back() != '\n') text += '\n';
    throw std::runtime_error(text + printfText("%s: training the %s model on %lu sites failed\n", name_.c_str(), which,
                                               static_cast<unsigned long>(set.size())) +
                             inputsText());
  }
}

void VarCal::recalibrate() {
  static TimerStats* const timer = getTimerStats("vqsr::recalibrate");
  ScopedTimer t(timer);
  if (!plotFile_.empty()) {
    // Made empty at once (a run without training data keeps it so); the grid goes in
    // later, and the file takes its name only when the recalibration succeeds.
    try {
      plotOut_ = OutputFile(plotFile_);
    } catch (const std::runtime_error&) {
      throwCannotOpen(plotFile_, errno ? errno : EIO);
    }
    // Opening and closing the stream here reports an unwritable path before the time is spent on
    // training. writePlotData opens the same temporary file again later.
    FILE* f = openWriteStream(plotOut_.writePath(), "w");
    if (!f) throwCannotOpen(plotFile_, errno);
    closeOrThrow(f, name_, plotFile_);
  }
  // Without records the outputs are still written, the VCF with a header only. The return is
  // needed because normalizeData throws when an annotation has no training value, and
  // data_.front() below needs a record.
  if (data_.empty()) {
    writeRecalVcf({});
    createTranches({});
    std::fputs("could not find training data. Skip the recalibration.\n", stderr);
    return;
  }
  const size_t n = annotations_.size();
  for (VariantDatum& d : data_) {
    // The flags must be taken before normalizeData, which replaces every missing value with a
    // random number; after that no NaN is left to tell them by.
    d.missing.assign(n, false);
    for (size_t k = 0; k < n; ++k) d.missing[k] = std::isnan(d.x[k]);
  }
  {
    static TimerStats* const nt = getTimerStats("vqsr::normalizeData");
    ScopedTimer s(nt);
    normalizeData(*random_);
  }
  // These lists point into data_, which must not grow or be reordered from here on.
  std::vector<VariantDatum*> all, positive, negative, scored;
  for (VariantDatum& d : data_) {
    all.push_back(&d);
    // Outliers are known only once normalizeData has run. They stay out of the fit, though their
    // values did count towards the mean and standard deviation.
    if (d.training && !d.outlier) positive.push_back(&d);
  }
  std::fprintf(stderr, "positive training data size %lu%s\n", static_cast<unsigned long>(positive.size()),
               static_cast<long>(positive.size()) < param_.min_training_variants
                   ? " (Warning: too few training variant sites!)"
                   : "");
  const int nAnn = static_cast<int>(data_.front().x.size());
  GaussianMixtureModel good(param_.max_gaussians, nAnn, param_, random_.get());
  good.pool = context_ ? context_->pool : nullptr;
  {
    static TimerStats* const gt = getTimerStats("vqsr::trainGoodModel");
    ScopedTimer s(gt);
    trainModel(good, positive, "positive");
    // Every record is scored, including outliers and aggregate records, because the negative set
    // is picked from these scores.
    good.evaluateData(asData(all), false);
  }
  // At this point lod holds the positive model's score alone. With the default threshold of -5, a
  // record at -5.1 joins the negative set and one at -5.0 does not. A training site can qualify
  // too, and is then in both sets and carries both flags in the VCF.
  for (VariantDatum& d : data_) {
    if (!d.outlier && std::isfinite(d.lod) && d.lod < param_.bad_lod_thresh) {
      d.bad = true;
      negative.push_back(&d);
    }
    // Aggregate records help to train the models but are kept out of the recalibration VCF and the
    // tranches.
    if (!d.aggregate) scored.push_back(&d);
  }
  std::fprintf(stderr, "negative training data size %lu\n", static_cast<unsigned long>(negative.size()));
  // A positive model that cannot score picks no negative set; that is its own failure.
  if (!good.isReady())
    throw std::runtime_error("VarCal failed\n" + name_ + ": the positive model could not score every record\n" +
                             inputsText());
  const int negComponents = std::min(param_.max_neg_gaussians, param_.max_gaussians);
  // A negative model fitted to a handful of sites is a spike: every other record then
  // scores tens of thousands of log-odds above it, and the tranches cut at such
  // values. Too few bad sites is the call set's or the settings' fault; say which.
  const size_t minNegative = static_cast<size_t>(kMinNegativeSitesPerDimension) * static_cast<size_t>(negComponents) *
                             static_cast<size_t>(nAnn);
  if (negative.size() < minNegative)
    throw std::runtime_error(
        printfText("%s: the negative training set has %lu sites (records below bad_lod_thresh %g under the positive "
                   "model); the negative model of %d gaussians over %d annotations needs at least %lu. Raise "
                   "--bad_lod_thresh, give a call set with more records, or use fewer annotations or "
                   "--max_neg_gaussians\n",
                   name_.c_str(), static_cast<unsigned long>(negative.size()), param_.bad_lod_thresh, negComponents,
                   nAnn, static_cast<unsigned long>(minNegative)) +
        inputsText());
  GaussianMixtureModel bad(negComponents, nAnn, param_, random_.get());
  bad.pool = good.pool;
  {
    static TimerStats* const bt = getTimerStats("vqsr::trainBadModel");
    ScopedTimer s(bt);
    trainModel(bad, negative, "negative");
    // Only the scored records get the second pass, so an aggregate record keeps the positive
    // model's score in lod.
    bad.evaluateData(asData(scored), true);
  }
  // A model that cannot score leaves no usable VQSLOD: the run fails, and the driver
  // removes the outputs.
  if (!good.isReady() || !bad.isReady()) {
    const char* why = !good.isReady() ? "the positive model could not score every record"
                                      : "the negative model could not score every record";
    throw std::runtime_error("VarCal failed\n" + name_ + ": " + why + "\n" + inputsText());
  }
  findCulprit(asData(scored), good, bad);
  if (!dumpPath_.empty()) {
    dumpData("positive", positive);
    dumpData("negative", negative);
    dumpData("scored", scored);
    dumpModel("positive", good);
    dumpModel("negative", bad);
  }
  writeRecalVcf(scored);
  double lo = DBL_MAX, hi = -DBL_MAX;
  for (const VariantDatum* d : scored) {
    lo = std::min(lo, d->lod);
    hi = std::max(hi, d->lod);
  }
  if (param_.debug)
    std::fprintf(stderr, "srand %ld training size %ld/%ld vqslod range [%.4f, %.4f]\n", static_cast<long>(seed_),
                 static_cast<long>(positive.size()), static_cast<long>(negative.size()), lo, hi);
  createTranches(scored);

  // The plot sample takes up to plotSampleSize_ records from each of three groups; the front of a
  // shuffled list is a random choice without repeats. With the default of 1000 it holds at most
  // 3000 records.
  std::vector<VariantDatum*> others;
  for (VariantDatum& d : data_)
    if (!d.training && !d.bad && !d.outlier) others.push_back(&d);
  random_->shuffle(others);
  random_->shuffle(positive);
  random_->shuffle(negative);
  std::vector<VariantDatum*> sample;
  const size_t cap = plotSampleSize_ > 0 ? static_cast<size_t>(plotSampleSize_) : 0;
  for (const auto* list : {&others, &positive, &negative})
    sample.insert(sample.end(), list->begin(), list->begin() + static_cast<long>(std::min(cap, list->size())));
  // A site that is both training and negative can be drawn twice. Sorting by address puts the
  // copies side by side for unique. The copy has to go because denormalize changes records in
  // place and would rescale it twice. All pointers lie in data_, so the sorted order is the data
  // order and is reproducible.
  std::sort(sample.begin(), sample.end());
  sample.erase(std::unique(sample.begin(), sample.end()), sample.end());
  random_->shuffle(sample);
  // This comes last because it turns the sample's annotation values back to unnormalised units in
  // place, after which the models can no longer score them.
  if (!plotFile_.empty()) writePlotData(sample, good, bad);
}

// Takes each annotation's mean and standard deviation from the training records, rescales all
// records with them, flags outliers, and then reorders the annotations. It expects the missing
// flags to be set, and throws when an annotation has no training value or hardly varies.
void VarCal::normalizeData(Random48& random) {
  const size_t n = annotations_.size();
  // NaN stays in place for an annotation without training values, and the check further down
  // relies on it.
  means_.assign(n, NAN);
  sds_.assign(n, NAN);
  for (size_t k = 0; k < n; ++k) {
    double sum = 0;
    size_t count = 0;
    for (const VariantDatum& d : data_)
      if (d.training && !d.missing[k]) {
        sum += d.x[k];
        ++count;
      }
    if (!count) continue;
    const double mean = sum / static_cast<double>(count);
    double ss = 0;
    for (const VariantDatum& d : data_)
      if (d.training && !d.missing[k]) ss += (d.x[k] - mean) * (d.x[k] - mean);
    means_[k] = mean;
    // This is the population form, dividing by count rather than count - 1. Training values 2, 4
    // and 6 give mean 4 and sqrt(8 / 3), about 1.633, so a value of 6 becomes about 1.22.
    sds_[k] = std::sqrt(ss / static_cast<double>(count));
  }
  // The annotation loop is the outer one because it fixes the order of the draws. A missing value
  // becomes a small draw around 0, the training mean after rescaling, and its missing flag stays
  // set.
  for (size_t k = 0; k < n; ++k)
    for (VariantDatum& d : data_)
      d.x[k] = d.missing[k] ? 0.1 * random.nextGaussian() : (d.x[k] - means_[k]) / sds_[k];
  for (size_t k = 0; k < n; ++k) {
    const char* key = annotations_[k].c_str();
    if (param_.debug) std::fprintf(stderr, "an[%d] %s: mean = %f sigma = %f\n", static_cast<int>(k), key, means_[k], sds_[k]);
    if (std::isnan(means_[k]))
      throw std::runtime_error(printfText("There is no training data for annotation %s for var_type %s. Please remove "
                                          "%s from annotations\n",
                                          key, variantTypeText_.c_str(), key) +
                               inputsText());
    // The negated comparison also catches a NaN deviation, which an infinite training value
    // produces; a plain "less than" would let it through.
    if (!(sds_[k] >= 0.00001))
      throw std::runtime_error(printfText("Training data is constant for annotation %s for var_tpe %s. Please remove "
                                          "%s from annotations\n",
                                          key, variantTypeText_.c_str(), key) +
                               inputsText());
  }
  // One annotation further than std_thresh deviations from the training mean is enough to make the
  // record an outlier. With the default of 10, a value of -10.5 does so and 10.0 does not.
  for (VariantDatum& d : data_)
    for (size_t k = 0; k < n; ++k)
      if (std::fabs(d.x[k]) > param_.std_thresh) d.outlier = true;

  std::vector<double> key(n, NAN);
  for (size_t k = 0; k < n; ++k) {
    double sum = 0;
    size_t count = 0;
    for (const VariantDatum& d : data_)
      if (!d.training && !d.missing[k]) {
        sum += d.x[k];
        ++count;
      }
    const double other = count ? sum / static_cast<double>(count) : NAN;
    // The minus sign makes the ascending sort below put the largest gap first. Without any
    // non-training value for the annotation, other and the key are NaN.
    key[k] = -std::fabs(means_[k] - other);
  }
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  // An undefined key is equal to every key: an insertion sort keeps the comparison
  // order-defined where std::sort would not be (NaN breaks strict weak ordering).
  for (size_t i = 1; i < n; ++i)
    for (size_t j = i; j > 0 && key[order[j]] < key[order[j - 1]]; --j) std::swap(order[j], order[j - 1]);
  // Position i receives the old element order[i], so order {2, 0, 1} turns a, b, c into c, a, b.
  // The names, means, deviations, values and missing flags are parallel and must all go through
  // it, or denormalize and the output names would use the wrong annotation.
  auto permute = [&order](auto& v) {
    auto copy = v;
    for (size_t i = 0; i < order.size(); ++i) v[i] = copy[order[i]];
  };
  permute(annotations_);
  permute(means_);
  permute(sds_);
  for (VariantDatum& d : data_) {
    permute(d.x);
    permute(d.missing);
  }
  if (param_.debug) {
    std::string line = "reorder annotations by order of ";
    for (size_t k = 0; k < n; ++k) line += printfText("%s(%f) ", annotations_[k].c_str(), sds_[k]);
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

void VarCal::createTranches(const std::vector<VariantDatum*>& scored) {
  if (tranchesFile_.empty()) return;
  if (trancheLevels_.empty()) trancheLevels_ = {100, 99.9, 99, 90};
  static TimerStats* const timer = getTimerStats("vqsr::createTranches");
  ScopedTimer t(timer);
  const std::vector<const VariantDatum*> list(scored.begin(), scored.end());
  std::vector<Tranche*> tranches = computeTranches(list, trancheLevels_, variantType_);
  // The raw pointers get their owners before the file is written, so the tranches are freed even
  // if writing throws. The tranches vector stays usable until the end of the method.
  std::vector<std::unique_ptr<Tranche>> owned(tranches.begin(), tranches.end());
  writeTranchesFile(tranches, tranchesFile_);
}

void VarCal::writeRecalVcf(const std::vector<VariantDatum*>& scored) {
  VCFWriter writer(name_, GenomeIndex::Param{"vcf", false, false, false});
  // Under a temporary name until the run succeeds.
  writer.openOutput(outputPath_.c_str());
  VCFHeader header;
  header.addInfo("END", "1", "Integer", "\"Stop position of the interval\"");
  header.addInfo("NEGATIVE_TRAIN_SITE", "0", "Flag",
                 "\"This variant was used to build the negative training set of bad variants\"");
  header.addInfo("POSITIVE_TRAIN_SITE", "0", "Flag",
                 "\"This variant was used to build the positive training set of good variants\"");
  header.addInfo("VQSLOD", "1", "Float",
                 "\"Log odds ratio of being a true variant versus being false under the trained gaussian mixture model\"");
  header.addInfo("culprit", "1", "String",
                 "\"The annotation which was the worst performing in the Gaussian mixture model, likely the reason why "
                 "the variant was filtered out\"");
  const std::string refPath = context_->reference->path();
  const char* assembly = varcal::guessAssembly(refPath);
  for (const Contig& c : contigs_)
    header.addLine("contig", c.name, "length", printfText("%d", static_cast<int>(c.length)).c_str(), "assembly",
                   assembly, nullptr);
  header.addOther("reference", ("file://" + maskCredentials(refPath)).c_str());
  char date[32];
  const std::time_t now = std::time(nullptr);
  struct tm tmv;
  // The time is taken in UTC because the format ends in a literal Z.
  gmtime_r(&now, &tmv);
  std::strftime(date, sizeof date, "%FT%TZ", &tmv);
  const std::string type = "GalvorinCommandLine." + name_;
  const std::string version = std::string("\"") + kVersion + "\"";
  const std::string when = std::string("\"") + date + "\"";
  header.addLine(type.c_str(), name_.c_str(), "Version", version.c_str(), "Date", when.c_str(), "CommandLine",
                 commandLine_.c_str(), nullptr);
  writer.index()->setContigs(contigs_);
  writer.writeHeader(header);
  IOHandle* out = writer.output();
  // -2 means that no contig has been started; it differs from -1, the index of a record whose
  // contig is absent from the list.
  int contig = -2;
  std::string line;
  for (const VariantDatum* d : scored) {
    // A change of index ends one contig and begins the next. The records must therefore come
    // grouped by contig, as the genome order of data_ gives them, and each needs a valid index
    // into contigs_.
    if (d->contig != contig) {
      if (contig != -2) writer.finishContig();
      contig = d->contig;
      writer.beginContig(contigs_[static_cast<size_t>(contig)].name);
    }
    line = varcal::recalLine(contigs_[static_cast<size_t>(contig)].name, *d, annotations_);
    if (out->write(line.data(), line.size()) < 0)
      throw std::runtime_error("Error: " + printfText("%s: Failed to write to file %s, %s\n", name_.c_str(),
                                                      outputPath_.c_str(), out->error_string()));
    // The interval covers at least one base: position 99 with refLength 0 is indexed as 99 to 100.
    writer.indexRecord(d->position, d->position + static_cast<uint32_t>(std::max(d->refLength, 1)));
  }
  // With no records no contig was begun, so there is none to finish.
  if (contig != -2) writer.finishContig();
  writer.close();
}

// Undoes the rescaling of normalizeData, but not the jitter or the logit of MQ. It is const for
// VarCal only: the records change through their pointers, so it must run exactly once on each
// normalised value.
void VarCal::denormalize(const std::vector<VariantDatum*>& list) const {
  for (VariantDatum* d : list)
    for (size_t k = 0; k < d->x.size(); ++k) d->x[k] = d->x[k] * sds_[k] + means_[k];
}

std::string VarCal::displayName(size_t k) const {
  // With max_mq set, the plotted values are on the logit scale even after denormalize, and the
  // column name says so.
  if (param_.max_mq > 0 && sameName(annotations_[k], "MQ")) return "logit_MQ";
  return annotations_[k];
}

void VarCal::writePlotData(const std::vector<VariantDatum*>& sample, GaussianMixtureModel& positive,
                           GaussianMixtureModel& negative) {
  const size_t n = annotations_.size();
  const int g = plotSimuSteps_;
  // The ranges are taken while the sample is still normalised, because the grid built from them is
  // scored by models that were trained on normalised values.
  std::vector<double> lo(n, DBL_MAX), hi(n, -DBL_MAX);
  for (const VariantDatum* d : sample)
    for (size_t k = 0; k < n; ++k) {
      lo[k] = std::min(lo[k], d->x[k]);
      hi[k] = std::max(hi[k], d->x[k]);
    }
  // Only outliers outside every set leave the sample empty; the grid then spans 0.
  for (size_t k = 0; k < n; ++k)
    if (lo[k] > hi[k]) lo[k] = hi[k] = 0;
  denormalize(sample);
  // Both ends of each range are grid points, hence g + 1 per side; the default of 60 steps gives
  // 61 * 61 = 3721 cells.
  const size_t cells = static_cast<size_t>(g + 1) * static_cast<size_t>(g + 1);
  std::vector<VariantDatum> grid(cells);
  for (VariantDatum& d : grid) d.setNumAnnotations(static_cast<int>(n));
  std::vector<VariantDatum*> gridList;
  for (VariantDatum& d : grid) gridList.push_back(&d);
  const std::vector<Datum*> gridData = asData(gridList);
  FILE* f = openWriteStream(plotOut_.writePath(), "w");
  if (!f) throwCannotOpen(plotFile_, errno);
  // Closes the stream if scoring or anything else below throws. It is released before
  // closeOrThrow, which would otherwise be followed by a second fclose.
  std::unique_ptr<FILE, int (*)(FILE*)> guard(f, &std::fclose);
  const char* type = variantTypeText_.c_str();
  // Each pair of annotations is plotted once, the lower index first: three annotations give (0,1),
  // (0,2) and (1,2).
  for (size_t t = 0; t < n; ++t) {
    for (size_t u = t + 1; u < n; ++u) {
      const double stepT = (hi[t] - lo[t]) / g, stepU = (hi[u] - lo[u]) / g;
      for (int i = 0; i <= g; ++i)
        for (int j = 0; j <= g; ++j) {
          VariantDatum& d = grid[static_cast<size_t>(i) * static_cast<size_t>(g + 1) + static_cast<size_t>(j)];
          // The whole cell is reset for every pair, since the previous one left a score in lod and
          // unnormalised values in x. A prior of 0 in log10 odds favours neither outcome.
          d.prior = 0;
          d.lod = 0;
          std::fill(d.x.begin(), d.x.end(), 0.0);
          // Only the two plotted annotations count as present, so the other zeros are not taken
          // for observed values.
          d.missing.assign(n, true);
          d.missing[t] = d.missing[u] = false;
          d.x[t] = i * stepT + lo[t];
          d.x[u] = j * stepU + lo[u];
        }
      // The same sequence and flags as in recalibrate: the positive model first, then the negative
      // one, which completes lod.
      positive.evaluateData(gridData, false);
      negative.evaluateData(gridData, true);
      // Only now may the grid leave normalised units, as both models have scored it.
      denormalize(gridList);
      const std::string nt = displayName(t), nu = displayName(u);
      std::fprintf(f, "#%s_vqsr_data_%d_%d\n%s,%s,outcome,training,known\n", type, static_cast<int>(t),
                   static_cast<int>(u), nt.c_str(), nu.c_str());
      for (const VariantDatum* d : sample) {
        // Sampled records in neither training set are not printed; they only helped to set the
        // ranges of the grid.
        if (!d->training && !d->bad) continue;
        // A site in both training sets is printed as -1 in the training column, because bad is
        // tested first.
        std::fprintf(f, "%.4f,%.4f,%d,%d,%d\n", d->x[t], d->x[u], d->lod < param_.bad_lod_thresh ? -1 : 1,
                     d->bad ? -1 : 1, d->known ? 1 : -1);
      }
      std::fprintf(f, "#%s_vqsr_simu_%d_%d\n%s,%s,lod\n", type, static_cast<int>(t), static_cast<int>(u), nt.c_str(),
                   nu.c_str());
      // Scores are limited to the range -4 to 4, so 12.3 prints as 4.0000.
      for (const VariantDatum& d : grid)
        std::fprintf(f, "%.4f,%.4f,%.4f\n", d.x[t], d.x[u], std::min(4.0, std::max(-4.0, d.lod)));
    }
  }
  guard.release();
  closeOrThrow(f, name_, plotFile_);
}

// Test hook (environment variable varcal_dump): one line per datum of a stage, the
// flags, the prior and the annotation values (raw when collected, normalised for the
// training sets), so that tests can hold the collection and the fit against models of
// their own.
void VarCal::dumpData(const char* stage, const std::vector<VariantDatum*>& list) const {
  // The "collected" stage starts the file afresh and the others append, so it has to be dumped
  // first. Each stage repeats the annotation names because normalizeData may have changed their
  // order in between.
  FILE* f = std::fopen(dumpPath_.c_str(), std::strcmp(stage, "collected") == 0 ? "w" : "a");
  if (!f) throwCannotOpen(dumpPath_, errno);
  std::fprintf(f, "#%s", stage);
  for (const std::string& a : annotations_) std::fprintf(f, "\t%s", a.c_str());
  std::fputc('\n', f);
  for (const VariantDatum* d : list) {
    // The eight flags are printed as one run of 0 and 1 digits, and 17 significant digits let a
    // reader recover each double exactly.
    std::fprintf(f, "%d\t%u\t%d\t%d\t%d\t%d%d%d%d%d%d%d%d\t%d\t%.17g\t%.17g\t%.17g\t%d", d->contig, d->position,
                 d->refLength, d->variantType, d->altCount, d->known, d->truth, d->training, d->bad, d->ti, d->snp,
                 d->outlier, d->aggregate, d->consensusCount, d->prior, d->qual, d->lod, d->culpritIndex);
    for (double v : d->x) std::fprintf(f, "\t%.17g", v);
    std::fputc('\n', f);
  }
  closeOrThrow(f, name_, dumpPath_);
}

void VarCal::dumpModel(const char* which, const GaussianMixtureModel& model) const {
  FILE* f = std::fopen(dumpPath_.c_str(), "a");
  if (!f) throwCannotOpen(dumpPath_, errno);
  for (int k = 0; k < model.numGaussians; ++k) {
    std::fprintf(f, "#model\t%s\t%d\t%.17g", which, k, model.mixtureWeightLog10[static_cast<size_t>(k)]);
    const auto& mu = model.gaussians[static_cast<size_t>(k)]->mu;
    // The means are in normalised units and in the reordered annotation order, matching the header
    // lines of the later stages.
    for (size_t i = 0; i < annotations_.size(); ++i) std::fprintf(f, "\t%.17g", mu.data().begin()[i]);
    std::fputc('\n', f);
  }
  closeOrThrow(f, name_, dumpPath_);
}

}  // namespace galvorin
