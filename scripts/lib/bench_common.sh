# Sourced by the benchmark scripts for the steps several of them take.

# `bench_tmpdir TAG`: makes a scratch folder under $TMPDIR named after TAG, sets
# `tmp` to it and enters it. It is removed on exit unless KEEP is set, so a run that
# looks wrong can be inspected.
bench_tmpdir() {
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  trap '[ -n "${KEEP:-}" ] || rm -rf "$tmp"' EXIT
  cd "$tmp"
}

# `bench_model_keys`: a throwaway key pair in the current folder, exported as the
# certificate and key the driver seals and opens models with.
bench_model_keys() {
  openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=model-bench -days 1 -keyout k.pem -outform DER -out k.cert.der \
    2>/dev/null
  openssl pkey -in k.pem -outform DER -out k.key.der
  export GALVORIN_MODEL_CERT=$PWD/k.cert.der GALVORIN_MODEL_KEY=$PWD/k.key.der
}

# `bench_same_output OUT8 OUT1 N`: ends the script unless the BGZF VCF OUT8 holds N
# records and OUT1 the same text but for the command-line header: a timing of a run
# that lost records or depends on the thread count means nothing.
bench_same_output() {
  local me
  me=$(basename "$0" .sh)
  [ "$(zcat "$1" | grep -vc '^#')" -eq "$3" ] || { echo "$me: records lost" >&2; exit 1; }
  cmp -s <(zcat "$1" | grep -v '^##GalvorinCommandLine') <(zcat "$2" | grep -v '^##GalvorinCommandLine') ||
    { echo "$me: -t 1 output differs" >&2; exit 1; }
}

# `bench_typical_donor DIR`: the seeded 30x diploid donor of typical density (3 Mb,
# about one variant per kilobase: DIR/ref.fa, DIR/S.bam) that the caller benchmarks
# share; `bench_dense_donor DIR`: the dense 200 kb donor (DIR/ref.fa, DIR/in.bam). Both
# reuse DIR when it is complete.
bench_typical_donor() {
  BWA_THREADS=${BWA_THREADS:-8} bash "$(dirname "${BASH_SOURCE[0]}")/../data/make_germline_data.sh" "$1" S \
    --lengths 2000000,1000000 --depth 30 --rate 0.001 >/dev/null
}
bench_dense_donor() {
  bash "$(dirname "${BASH_SOURCE[0]}")/../data/make_realign_data.sh" "$1" 31 --lengths 150000,50000 >/dev/null
}

# `bench_reheader BAM REF OUT`: BAM's records under a header naming every contig of REF
# (its .fai, made when missing) in REF's order, written to OUT and indexed; the other
# header lines but @PG stay.
bench_reheader() {
  [ -s "$2.fai" ] || samtools faidx "$2"
  { samtools view -H "$1" | grep -v '^@PG' | grep -v '^@SQ'
    awk '{ print "@SQ\tSN:" $1 "\tLN:" $2 }' "$2.fai"; } > "$3.h.sam"
  samtools reheader "$3.h.sam" "$1" > "$3"
  rm -f "$3.h.sam"
  samtools index "$3"
}

# `bench_add_scaffolds REF OUT COUNT`: REF's contigs, then COUNT seeded read-less
# scaffolds of 100-400 bases, written to OUT.
bench_add_scaffolds() {
  python3 - "$1" "$2" "$3" <<'PY'
import random, sys
src, out, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
rng = random.Random(11)
with open(out, "w") as f:
    f.write(open(src).read())
    for c in range(count):
        s = "".join(rng.choices("ACGT", k=rng.randint(100, 400)))
        f.write(">scaffold%d\n" % (c + 1))
        for i in range(0, len(s), 60):
            f.write(s[i:i + 60] + "\n")
PY
}
