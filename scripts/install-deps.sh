#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the benchmarks and the docs pages
# use (time: /usr/bin/time of the benchmarks and tests; bc, xxd, perf: benchmark and
# test helpers).
# Idempotent: apt-get skips what is already there.
set -euo pipefail
pkgs=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libdeflate-dev libdeflate-tools libbz2-dev liblzma-dev libssl-dev nlohmann-json3-dev liblmdb-dev libboost-dev libboost-math-dev liblapack-dev libopencv-core-dev libhdf5-dev
  clang libclang-rt-14-dev
  samtools bcftools tabix libhts-dev bedtools mosdepth bwa hisat2 lmdb-utils graphviz python3 python3-pysam python3-botocore
  python3-parasail libparasail-dev libpython3.11-dev
  vcftools sambamba picard-tools libhtsjdk-java libcommons-math3-java default-jdk-headless art-nextgen-simulation-tools delly python3-scipy python3-numpy python3-sklearn python3-pandas python3-opencv python3-h5py hdf5-tools freebayes r-base-core
  nginx tinyproxy dante-server openssl strace
  time bc xxd linux-perf
  snakemake
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
