#!/usr/bin/env bash
# Damaged inputs of the algorithms (score-info files, recalibration tables, binary
# QualCal partials, VCFs of every consumer, gVCFs, interval lists, BAM headers), one
# row each in a table. Every row states its class:
#   error  the run stops with a non-zero status and a message naming the file (and the
#          line or record), never a crash report or a run that carries on;
#   same   the run succeeds (a warning naming the file allowed) and its output equals
#          the output of the intact input.
# Usage: damaged_inputs.sh <driver> <build-dir>
set -u
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
for tool in samtools bcftools bgzip tabix python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
fail=0
rows=0
failed=0
die() { echo "FAIL: $*" >&2; exit 1; }
quiet() { "$driver" "$@" >/dev/null 2>run.err || { cat run.err >&2; die "setup: driver $*"; }; }

# --- intact inputs: a two-sample pileup fixture with its calls and gVCF, and a far-pair
# set with its score-info file.
python3 "$src/tests/integration/lib/pileup_fixture.py" fx >/dev/null || die "fixture"
samtools faidx fx/ref.fa
samtools sort -o in.bam fx/reads.sam 2>/dev/null && samtools index in.bam
ref=fx/ref.fa
quiet -t 2 -r $ref -i in.bam --algo Vudazered calls.vcf
grep -c -v '^#' calls.vcf >/dev/null || die "no calls to build sites from"
# Sites: the calls' first eight columns, as a dbSNP-like file, plain and indexed.
{ printf '##fileformat=VCFv4.2\n'; grep '^##contig' calls.vcf; printf '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n'
  grep -v '^#' calls.vcf | awk -F'\t' -v OFS='\t' '{print $1,$2,"rs"NR,$4,$5,".",".","XX=000"}'; } > sites.vcf
python3 - <<'PY'
lines = open("sites.vcf").read().splitlines(True)
head = [l for l in lines if l.startswith("#")]
body = [l for l in lines if not l.startswith("#")]
def put(name, rows):
    open(name, "w").write("".join(head + rows))
# Each damage keeps every line's length: stored without compression (below), the file
# keeps the blocks and offsets of the intact one, whose index it is given (tabix would
# refuse to index most of them).
first = body[0].rstrip("\n").split("\t")
def swap(col, value):
    f = list(first)
    assert len(f[col]) == len(value), (f[col], value)
    f[col] = value
    return ["\t".join(f) + "\n"] + body[1:]
pos = first[1]
put("sites_posneg.vcf", swap(1, ("-5" + "0" * 9)[:len(pos)]))
put("sites_posabc.vcf", swap(1, "abcdefghij"[:len(pos)]))
put("sites_cols7.vcf", ["\t".join(first[:6]) + "\t.." + first[7] + "\n"] + body[1:])
put("sites_emptyref.vcf", ["\t".join(first[:2] + [first[2] + first[3], ""] + first[4:]) + "\n"] + body[1:])
put("sites_endbefore.vcf", swap(7, "END=01"))
put("sites_endabc.vcf", swap(7, "END=ab"))
low = [l.split("\t") for l in body]
for f in low:
    f[3] = f[3].lower()
    f[4] = f[4].lower()
put("sites_lower.vcf", ["\t".join(f) for f in low])
PY
bgzip -f -k sites.vcf && tabix -f -p vcf sites.vcf.gz
bgzip -l 0 -c sites.vcf > stored_sites.vcf.gz && tabix -f -p vcf stored_sites.vcf.gz
for f in sites_*.vcf; do bgzip -l 0 -f -k "$f" && cp stored_sites.vcf.gz.tbi "$f.gz.tbi"; done
quiet -t 2 -r $ref -i in.bam --algo Vudazered --given sites.vcf.gz upper_vu.vcf
quiet -t 2 -r $ref -i in.bam --algo Vadeduzode --given sites.vcf.gz upper_va.vcf

quiet -t 2 -r $ref -i in.bam --algo Vadeduzode --emit_mode gvcf --sample S1 s.g.vcf.gz
zcat s.g.vcf.gz > s.g.vcf
python3 - <<'PY'
text = open("s.g.vcf").read()
lines = text.splitlines(True)
def put(name, rows):
    open(name, "w").write("".join(rows))
def fmt(drop):
    out = []
    for l in lines:
        if l.startswith("#"):
            out.append(l)
            continue
        f = l.rstrip("\n").split("\t")
        keys = f[8].split(":")
        vals = f[9].split(":")
        keep = [i for i, k in enumerate(keys) if k != drop]
        f[8] = ":".join(keys[i] for i in keep)
        f[9] = ":".join(vals[i] for i in keep if i < len(vals))
        out.append("\t".join(f) + "\n")
    return out
put("nogt.g.vcf", fmt("GT"))
put("nopl.g.vcf", fmt("PL"))
put("nochrom.g.vcf", [l for l in lines if not l.startswith("#CHROM")])
put("crlf.g.vcf", [l.rstrip("\n") + "\r\n" for l in lines])
PY
for f in nogt nopl nochrom crlf; do bgzip -f $f.g.vcf && tabix -f -p vcf $f.g.vcf.gz; done
quiet -t 2 -r $ref --algo ZAVAdaziv -v s.g.vcf.gz joint.vcf

python3 "$src/scripts/data/make_far_pairs.py" --pairs 3000 --seed 5 > far.sam
samtools sort -o far.bam far.sam 2>/dev/null && samtools index far.bam
python3 "$src/scripts/data/make_far_pairs.py" --pairs 3000 --seed 6 > far6.sam
samtools sort -o far6.bam far6.sam 2>/dev/null && samtools index far6.bam
quiet -t 4 -i far.bam --algo DadarAdodivoze score.txt.gz
quiet -t 4 -i far6.bam --algo DadarAdodivoze other.txt.gz
quiet -t 4 -i far.bam --algo Dedup --score_info score.txt.gz dedup.bam
scorefile() {  # name, filter over the text
  local name=$1; shift
  zcat score.txt.gz | "$@" | bgzip > "$name" && tabix -f -p vcf "$name"
}
scorefile score_header.txt.gz grep '^#'
scorefile score_header0.txt.gz sh -c "grep '^#' | sed 's/;lines=[0-9]*;/;lines=0;/'"
scorefile score_half.txt.gz awk '/^#/ || NR % 2'
scorefile score_crlf.txt.gz sed 's/$/\r/'
scorefile score_old.txt.gz grep -v '^##GalvorinScoreInfo'
scorefile score_oldheader.txt.gz grep '^#[#C][^G]'
scorefile score_badline.txt.gz awk -F'\t' -v OFS='\t' '!/^#/ && !done {sub(/;[^;]*$/, "", $8); done=1} 1'
cp score.txt.gz score_wrongtbi.txt.gz && cp other.txt.gz.tbi score_wrongtbi.txt.gz.tbi

# Recalibration tables: a small one for the fixture's read groups, and its damages.
python3 - <<'PY'
base = ("#:GALVORIN_QCAL_TABLE.V1:5\n#:GALVORIN_QCAL_TABLE:2:2;\n#:GALVORIN_QCAL_TABLE:Arguments:a\n"
        "Argument\tValue\nmaximum_cycle_value\t500\nmismatches_context_size\t2\n\n"
        "#:GALVORIN_QCAL_TABLE:3:2\n#:GALVORIN_QCAL_TABLE:Quantized:q\nQualityScore\tCount\tQuantizedScore\n"
        "0\t0\t0\n1\t3\t1\n\n"
        "#:GALVORIN_QCAL_TABLE:6:2\n#:GALVORIN_QCAL_TABLE:RecalTable0:\nh\n"
        "g1\tM\t20.0\t25.0\t1000\t10.00\ng2\tM\t20.0\t25.0\t1000\t10.00\n\n"
        "#:GALVORIN_QCAL_TABLE:6:2\n#:GALVORIN_QCAL_TABLE:RecalTable1:\nh\n"
        "g1\t30\tM\t20.00\t500\t9.00\ng2\t30\tM\t20.00\t500\t9.00\n\n"
        "#:GALVORIN_QCAL_TABLE:8:2\n#:GALVORIN_QCAL_TABLE:RecalTable2:\nh\n"
        "g1\t30\tAC\tContext\tM\t20.00\t200\t2.00\ng2\t30\t5\tCycle\tM\t20.00\t20\t1.00\n\n")
cases = {
    "ok": base,
    "fewer": base.replace("RecalTable0:", "RecalTable0:").replace("TABLE:6:2\n#:GALVORIN_QCAL_TABLE:RecalTable1", "TABLE:6:1\n#:GALVORIN_QCAL_TABLE:RecalTable1"),
    "negative": base.replace("TABLE:8:2", "TABLE:8:-1"),
    "xx": base.replace("g1\t30\tM\t20.00", "g1\tXX\tM\t20.00"),
    "trailing": base + "g1\t30\tM\t20.00\t500\t9.00\n",
}
for k, v in cases.items():
    open("table_%s.txt" % k, "w").write(v)
PY

# A QualCal partial and one whose maxQuality (its first four bytes) is out of all range.
quiet -t 2 -r $ref -i in.bam --shard c1 --algo QualCal -k sites.vcf.gz part.bin
python3 -c "
b = bytearray(open('part.bin', 'rb').read()); b[0:4] = (1543503965).to_bytes(4, 'little')
open('part_huge.bin', 'wb').write(b)"

# Interval lists and a BAM whose header has a contig the reference lacks.
printf '@HD\tVN:1.6\n@SQ\tSN:c1\tLN:600\n@SQ\tSN:c2\tLN:300\nc1\t100\t50\t+\tt1\n' > reversed.interval_list
printf 'c1\t100\t100\n' > empty_only.bed
printf '@HD\tVN:1.6\n@SQ\tSN:c1\tLN:600\nc1\t10\t50\t+\tt1\n' > onecontig.interval_list
printf '# model\nnot base64 at all\n' > garbage.model
samtools view -H in.bam | sed 's/^\(@SQ\tSN:c2\tLN:300\)$/\1\n@SQ\tSN:c4\tLN:100/' > extra.sam
samtools view in.bam >> extra.sam
samtools view -b -o extra.bam extra.sam && samtools index extra.bam


# --- pairs that disagree: a two-contig data set whose indexes and reference were made
# for another version of the files (made from the c1-only copies), re-wrapped or cut.
python3 "$src/tests/integration/lib/two_contig_fixture.py" tc >/dev/null || die "two-contig fixture"
tref=tc/ref.fa
samtools faidx $tref
for s in reads c1_reads; do samtools view -b -o tc/$s.bam tc/$s.sam && samtools index tc/$s.bam; done
for v in sites c1_sites; do bgzip -f tc/$v.vcf && tabix -f -p vcf tc/$v.vcf.gz; done
cp tc/reads.bam stale.bam && cp tc/c1_reads.bam.bai stale.bam.bai
cp tc/reads.bam older.bam && cp tc/reads.bam.bai older.bam.bai && touch -d '2001-01-01' older.bam.bai
cp tc/sites.vcf.gz stale_sites.vcf.gz && cp tc/c1_sites.vcf.gz.tbi stale_sites.vcf.gz.tbi
cp tc/sites.vcf.gz older_sites.vcf.gz && cp tc/sites.vcf.gz.tbi older_sites.vcf.gz.tbi
touch -d '2001-01-01' older_sites.vcf.gz.tbi
# The same sites without the end-of-file block: a copy cut at a block boundary.
python3 -c "
d = open('tc/sites.vcf.gz', 'rb').read(); open('noeof_sites.vcf.gz', 'wb').write(d[:-28])"
cp tc/sites.vcf.gz.tbi noeof_sites.vcf.gz.tbi
# The reference re-wrapped to 70 columns, its c2 alone re-wrapped to 50 (longer than its
# index says: refused at open), and cut inside c2, each beside its old .fai.
mkdir -p wrap narrow cut
python3 - <<'PY2'
seqs, name = {}, None
for line in open("tc/ref.fa"):
    line = line.strip()
    if line.startswith(">"):
        name = line[1:]; seqs[name] = []
    else:
        seqs[name].append(line)
for path, width in (("wrap/ref.fa", {"c1": 70, "c2": 70}), ("narrow/ref.fa", {"c1": 60, "c2": 50})):
    with open(path, "w") as f:
        for n, parts in seqs.items():
            s, w = "".join(parts), width[n]
            f.write(">%s\n" % n + "".join(s[i:i + w] + "\n" for i in range(0, len(s), w)))
text = open("tc/ref.fa").read()
open("cut/ref.fa", "w").write(text[:text.index(">c2") + 6000])
PY2
cp $tref.fai wrap/ref.fa.fai && cp $tref.fai narrow/ref.fa.fai && cp $tref.fai cut/ref.fa.fai
# A gVCF of both contigs in small BGZF blocks, cut at a block boundary inside c2 with
# its old index (which points past the cut), and cut at a line end and indexed again.
quiet -t 2 -r $tref -i tc/reads.bam --algo Vadeduzode --emit_mode gvcf --sample S1 tc_s1.g.vcf.gz
zcat tc_s1.g.vcf.gz > tc_s1.g.vcf
python3 - <<'PY2'
import struct, zlib
data = open("tc_s1.g.vcf", "rb").read()
def block(chunk):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    body = c.compress(chunk) + c.flush()
    head = struct.pack("<BBBBIBBHBBHH", 31, 139, 8, 4, 0, 0, 255, 6, 66, 67, 2, len(body) + 25)
    return head + body + struct.pack("<II", zlib.crc32(chunk) & 0xffffffff, len(chunk))
blocks = [block(data[i:i + 2000]) for i in range(0, len(data), 2000)]
eof = block(b"")
open("whole.g.vcf.gz", "wb").write(b"".join(blocks) + eof)
# The cut: after the block holding the start of the first c2 record, plus a few more.
first_c2 = data.index(b"\nc2\t") + 1
keep = first_c2 // 2000 + 3
assert keep < len(blocks) - 2, (keep, len(blocks))
open("cut.g.vcf.gz", "wb").write(b"".join(blocks[:keep]))
whole_lines = data[:data.rindex(b"\n", 0, keep * 2000) + 1]
open("recut.g.vcf.gz", "wb").write(b"".join(block(whole_lines[i:i + 2000]) for i in range(0, len(whole_lines), 2000)) + eof)
PY2
tabix -f -p vcf whole.g.vcf.gz && cp whole.g.vcf.gz.tbi cut.g.vcf.gz.tbi && tabix -f -p vcf recut.g.vcf.gz
quiet -t 2 -r $tref -i tc/reads.bam --algo ReadWriter tc_rw.bam
quiet -t 2 -r $tref -i tc/reads.bam --algo QualCal -k tc/sites.vcf.gz tc_qc.table

# --- indexes of earlier versions that knew less, beside the full files: of the header
# alone (BAM, CRAM, known sites, gVCF), of the BAM cut at a BGZF block boundary inside
# c1 (the records it lacks lie on the first contig), of the c1 reads alone as CRAM; a
# .crai in two gzip members; another CRAM's .crai; a CSI beside a BAM without .bai.
samtools view -H -b -o tc/empty.bam tc/reads.bam && samtools index tc/empty.bam
cp tc/reads.bam empty_idx.bam && cp tc/empty.bam.bai empty_idx.bam.bai
python3 - <<'PY2'
import struct
data = open("tc/reads.bam", "rb").read()
starts, at = [], 0
while at < len(data):
    starts.append(at)
    at += struct.unpack("<H", data[at + 16:at + 18])[0] + 1
# samtools ends blocks between records: the first blocks and the EOF block are a BAM.
open("tc/first.bam", "wb").write(data[:starts[len(starts) // 4]] + data[starts[-1]:])
PY2
samtools index tc/first.bam
[ "$(samtools view tc/first.bam | tail -1 | cut -f3)" = c1 ] || die "the cut BAM does not end inside c1"
cp tc/reads.bam first_idx.bam && cp tc/first.bam.bai first_idx.bam.bai
cp tc/reads.bam csi_only.bam && samtools index -c csi_only.bam
cram() { local out=$1; shift; samtools view --no-PG -C -T $tref -o "$out" "$@" && samtools index "$out"; }
cram tc/reads.cram tc/reads.bam
cram tc/fine.cram --output-fmt-option seqs_per_slice=300 tc/reads.bam
cram tc/c1.cram tc/reads.bam c1
samtools view --no-PG -C -T $tref -H -o tc/empty.cram tc/reads.bam && samtools index tc/empty.cram
[ "$(zcat tc/empty.cram.crai | wc -c)" = 0 ] || die "the header-only CRAM has index rows"
cp tc/reads.cram empty_crai.cram && cp tc/empty.cram.crai empty_crai.cram.crai
cp tc/reads.cram c1_crai.cram && cp tc/c1.cram.crai c1_crai.cram.crai
cp tc/fine.cram foreign_crai.cram && cp tc/reads.cram.crai foreign_crai.cram.crai
cp tc/fine.cram members.cram
quiet -t 2 -r $tref -i tc/empty.bam --algo ReadWriter tc/empty_own.cram
quiet -t 2 -r $tref -i tc/reads.bam --algo ReadWriter tc/reads_own.cram
cp tc/reads_own.cram empty_bai.cram && cp tc/empty_own.cram.bai empty_bai.cram.bai
(zcat tc/fine.cram.crai | head -3 | gzip -c; zcat tc/fine.cram.crai | tail -n +4 | gzip -c) > members.cram.crai
quiet -t 2 -r $tref -i tc/fine.cram --algo ReadWriter fine_rw.bam
zcat tc/sites.vcf.gz | grep '^#' | bgzip > tc/empty_sites.vcf.gz && tabix -p vcf tc/empty_sites.vcf.gz
[ "$(zcat tc/empty_sites.vcf.gz | grep -c '^#CHROM')" = 1 ] || die "the header-only sites have no #CHROM line"
cp tc/sites.vcf.gz empty_sites.vcf.gz && cp tc/empty_sites.vcf.gz.tbi empty_sites.vcf.gz.tbi
zcat whole.g.vcf.gz | grep '^#' | bgzip > tc/empty.g.vcf.gz && tabix -p vcf tc/empty.g.vcf.gz
cp whole.g.vcf.gz empty_idx.g.vcf.gz && cp tc/empty.g.vcf.gz.tbi empty_idx.g.vcf.gz.tbi
cp tc/sites.vcf.gz csi_sites.vcf.gz && bcftools index -c csi_sites.vcf.gz
# A file sorted by name but claiming coordinate order (without and with the sorted
# file's index), and a contig longer than a .bai can hold.
samtools view -h tc/reads.bam | awk '/^@/ {print; next} {print | "sort -k1,1 -k2,2n"}' > unsorted.sam
samtools view -b -o unsorted.bam unsorted.sam
cp unsorted.bam unsorted_idx.bam && cp tc/reads.bam.bai unsorted_idx.bam.bai
printf '@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:big\tLN:600000000\n@RG\tID:g\tSM:s\nr\t0\tbig\t10\t60\t4M\t*\t0\t0\tACGT\tIIII\tRG:Z:g\n' |
  samtools view -b -o big.bam - && samtools index -c big.bam
# --- indexes that do not fit, each beside the full file (and served over HTTP below):
# a .tbi of a prefix ending inside c1; .tbi files of the c2 sites alone (a contig before
# its first) and of the sites compressed otherwise (offsets inside blocks); gVCF indexes
# of --interval runs over c1 and over c2; a .bai of the reads at another compression
# level and one of more reads than the file holds; the driver's .bai of a CRAM of the
# c1 reads beside the CRAM of all; an unsorted CRAM with its own .crai; the .idx of
# another plain VCF; a reference lengthened after samtools faidx.
zcat tc/sites.vcf.gz | awk '/^#/ {print; next} $1 == "c1" && ++n <= 15' | bgzip > tc/prefix_sites.vcf.gz
tabix -p vcf tc/prefix_sites.vcf.gz
cp tc/sites.vcf.gz prefix_sites.vcf.gz && cp tc/prefix_sites.vcf.gz.tbi prefix_sites.vcf.gz.tbi
zcat tc/sites.vcf.gz | awk '/^#/ || $1 == "c2"' | bgzip > tc/c2_sites.vcf.gz && tabix -p vcf tc/c2_sites.vcf.gz
cp tc/sites.vcf.gz c2_sites.vcf.gz && cp tc/c2_sites.vcf.gz.tbi c2_sites.vcf.gz.tbi
zcat tc/sites.vcf.gz | bgzip -l 0 > level_sites.vcf.gz && cp tc/sites.vcf.gz.tbi level_sites.vcf.gz.tbi
for c in c1 c2; do
  quiet -t 2 -r $tref -i tc/reads.bam --interval $c --algo Vadeduzode --emit_mode gvcf --sample S1 tc/${c}_s1.g.vcf.gz
  cp tc_s1.g.vcf.gz ${c}_idx.g.vcf.gz && cp tc/${c}_s1.g.vcf.gz.tbi ${c}_idx.g.vcf.gz.tbi
done
samtools view --no-PG -O bam,level=1 -o tc/level1.bam tc/reads.bam && samtools view --no-PG -O bam,level=9 -o tc/level9.bam tc/reads.bam
samtools index tc/level9.bam && cp tc/level1.bam level_idx.bam && cp tc/level9.bam.bai level_idx.bam.bai
cp tc/first.bam larger_idx.bam && cp tc/reads.bam.bai larger_idx.bam.bai
quiet -t 2 -r $tref -i tc/c1_reads.bam --algo ReadWriter tc/c1_own.cram
cp tc/reads_own.cram c1_bai.cram && cp tc/c1_own.cram.bai c1_bai.cram.bai
# Unsorted CRAMs claiming coordinate order: the c2 reads before the c1 reads (its .crai
# rows go back a reference), and the reads in name order (found by the walk).
{ samtools view -H tc/reads.bam; samtools view tc/reads.bam c2; samtools view tc/reads.bam c1; } |
  samtools view --no-PG -C -T $tref -o unsorted.cram - && samtools index unsorted.cram
samtools view --no-PG -C -T $tref -o shuffled.cram unsorted.sam && samtools index shuffled.cram
quiet -t 2 -r $tref -i tc/reads.bam --algo Vudazered tc/calls.vcf
quiet -t 2 -r $tref -i tc/reads.bam --interval c1:1-6000 --algo Vudazered tc/c1_calls.vcf
[ -s tc/calls.vcf.idx ] && [ -s tc/c1_calls.vcf.idx ] || die "no .idx beside a plain VCF output"
cp tc/calls.vcf foreign_idx.vcf && cp tc/c1_calls.vcf.idx foreign_idx.vcf.idx
# c1 lengthened by two whole lines, and by 30 bases, after the index was made.
mkdir -p longer plus30
python3 - <<'PY2'
text = open("tc/ref.fa").read()
at = text.index(">c2")
open("longer/ref.fa", "w").write(text[:at] + ("ACGT" * 15 + "\n") * 2 + text[at:])
open("plus30/ref.fa", "w").write(text[:at - 1] + "A" * 30 + "\n" + text[at:])
PY2
cp $tref.fai longer/ref.fa.fai && cp $tref.fai plus30/ref.fa.fai
# A BAI valid by the format whose linear index ends before its bins do: three 40 kb
# contigs of reads every 50 bases (and a site every 1000), the second contig's linear
# index cut to its first window; regions past that window read what samtools reads. The
# indexes of the copies without the middle contig, beside the files that have it.
mkdir -p lin
python3 - <<'PY2'
import random, struct
rng = random.Random(3)
seqs = {n: "".join(rng.choice("ACGT") for _ in range(40000)) for n in ("w1", "w2", "w3")}
with open("lin/ref.fa", "w") as f:
    for n, s in seqs.items():
        f.write(">%s\n" % n + "".join(s[i:i + 60] + "\n" for i in range(0, len(s), 60)))
with open("lin/reads.sam", "w") as f:
    f.write("@HD\tVN:1.6\tSO:coordinate\n")
    for n in seqs:
        f.write("@SQ\tSN:%s\tLN:40000\n" % n)
    f.write("@RG\tID:g\tSM:s\tPL:ILLUMINA\n")
    for n, s in seqs.items():
        for i, p in enumerate(range(0, 40000 - 100, 50)):
            f.write("%s_%d\t0\t%s\t%d\t60\t100M\t*\t0\t0\t%s\t%s\tRG:Z:g\n" % (n, i, n, p + 1, s[p:p + 100], "I" * 100))
for name, keep in (("lin/sites.vcf", seqs), ("lin/outer_sites.vcf", ("w1", "w3"))):
    with open(name, "w") as f:
        f.write("##fileformat=VCFv4.2\n" + "".join("##contig=<ID=%s,length=40000>\n" % n for n in seqs))
        f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
        for n in keep:
            for p in range(500, 40000, 1000):
                f.write("%s\t%d\trs%s%d\t%s\t%s\t.\t.\t.\n" % (n, p + 1, n, p, seqs[n][p], "ACGT".replace(seqs[n][p], "")[0]))
PY2
for v in sites outer_sites; do bgzip -f lin/$v.vcf && tabix -f -p vcf lin/$v.vcf.gz; done
cp lin/sites.vcf.gz mid_sites.vcf.gz && cp lin/outer_sites.vcf.gz.tbi mid_sites.vcf.gz.tbi
samtools view -b -o lin/reads.bam lin/reads.sam && samtools index lin/reads.bam && samtools faidx lin/ref.fa
samtools view -b -o lin/outer.bam lin/reads.bam w1 w3 && samtools index lin/outer.bam
cp lin/reads.bam mid_idx.bam && cp lin/outer.bam.bai mid_idx.bam.bai
cp lin/reads.bam shortlin.bam
python3 - <<'PY2'
import struct
d = open("lin/reads.bam.bai", "rb").read()
out, at = bytearray(d[:8]), 8
n = struct.unpack_from("<i", d, 4)[0]
for t in range(n):
    nb = struct.unpack_from("<i", d, at)[0]; start = at; at += 4
    for _ in range(nb):
        nc = struct.unpack_from("<i", d, at + 4)[0]; at += 8 + 16 * nc
    out += d[start:at]
    ni = struct.unpack_from("<i", d, at)[0]; at += 4
    keep = ni if t == 0 else 1
    out += struct.pack("<i", keep) + d[at:at + 8 * keep]; at += 8 * ni
out += d[at:]
open("shortlin.bam.bai", "wb").write(bytes(out))
PY2
[ "$(samtools view -c shortlin.bam w2:30001-40000)" = "$(samtools view -c lin/reads.bam w2:30001-40000)" ] &&
  [ "$(samtools view -c shortlin.bam w2:30001-40000)" -gt 100 ] || die "the short linear index is not read by samtools"
lin_algos="ReadWriter QualCal MeanQualityByCycle QualDistribution WgsMetricsAlgo"
lout() { case $1 in ReadWriter) echo "$2_$1.bam" ;; *) echo "$2_$1.out" ;; esac; }
for a in $lin_algos; do quiet -t 2 -r lin/ref.fa -i lin/reads.bam --interval w2:30001-40000 --algo $a "$(lout $a lin)"; done

# A CRAM slice whose one read spans no reference base: read like the BAM of that read,
# by every algorithm that runs on it.
printf '>xx\nAAAAAAAAAACCCCCCCCCC\n' > xx.fa && samtools faidx xx.fa
printf '@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:xx\tLN:20\n@RG\tID:r\tSM:s\tPL:ILLUMINA\nA0\t16\txx\t4\t1\t0M\t*\t0\t0\t*\t*\tRG:Z:r\n' |
  samtools view --no-PG -C -T xx.fa -o zspan.cram - && samtools index zspan.cram
samtools view -b -T xx.fa -o zspan.bam zspan.cram && samtools index zspan.bam
zspan_algos="AlignmentStat BaseDistributionByCycle CoverageMetrics DadarAdodivoze InsertSizeMetricAlgo Lumenvar
  MeanQualityByCycle QualCal QualDistribution QualityYield RNASplitReadsAtJunction ReadWriter Realigner
  SequenceArtifactMetricsAlgo Vadeduzode Vudazered WgsMetricsAlgo"
zout() { case $1 in ReadWriter|Realigner|RNASplitReadsAtJunction) echo "$2_$1.bam" ;; *) echo "$2_$1.out" ;; esac; }
# The files a zero-span row compares, intact=got pairs: SequenceArtifactMetricsAlgo
# writes six files named from its output prefix, the others the output itself.
zpairs() {
  local sfx p=
  case $1 in
    SequenceArtifactMetricsAlgo)
      for sfx in pre_adapter_detail_metrics pre_adapter_summary_metrics bait_bias_detail_metrics \
        bait_bias_summary_metrics error_summary_metrics oxog_metrics; do
        p="$p${p:+,}$(zout $1 zb).$sfx=$(zout $1 zc).$sfx"
      done
      echo "$p" ;;
    *) echo "$(zout $1 zb)=$(zout $1 zc)" ;;
  esac
}
for a in $zspan_algos; do quiet -t 2 -r xx.fa -i zspan.bam --algo $a "$(zout $a zb)"; done
# The algorithms that read a BAM with its index, and those given known sites.
bam_algos="AlignmentStat BaseDistributionByCycle CoverageMetrics DEdurarudaze2 DEvuroderadu DadarAdodivoze Dedup
  GCBias InsertSizeMetricAlgo Lumenvar MeanQualityByCycle QualCal QualDistribution QualityYield
  RNASplitReadsAtJunction ReadWriter Realigner SequenceArtifactMetricsAlgo VEvez Vadeduzode Vudazered WgsMetricsAlgo"
# The algorithms among them that fetch reference bases (the others never read it).
ref_algos="AlignmentStat BaseDistributionByCycle CoverageMetrics InsertSizeMetricAlgo Lumenvar MeanQualityByCycle
  QualCal QualDistribution QualityYield RNASplitReadsAtJunction SequenceArtifactMetricsAlgo Vadeduzode Vudazered
  WgsMetricsAlgo"
known_sites="QualCal:-k Realigner:-k Vadeduzode:--dbsnp Lumenvar:--dbsnp Vudazered:--dbsnp
  SequenceArtifactMetricsAlgo:--dbsnp"
# rows_for CLASS WANT ARGS-WITH-@ALGO@: one row per BAM-reading algorithm.
rows_for() {
  local a
  for a in $bam_algos; do echo "$1|$2|-|${3//@ALGO@/$a} o_$a.out"; done
}

# --- the small HTTP server: every row written with @@ before its input files runs twice,
# on the local files and on the same files served with byte ranges; @O@ in an output
# name becomes l or h (s for the S3 rows).
# shellcheck source=lib/range_server.sh
source "$src/tests/integration/lib/range_server.sh"
start_range_server "$tmp" server.log
port=$range_port server=$range_server_pid
trap 'kill $server 2>/dev/null; rm -rf "$tmp"' EXIT
url=http://127.0.0.1:$port
# The same files as objects of a loopback S3 stub that checks every request's signature.
mkdir -p s3/bucket && for f in *; do [ -f "$f" ] && ln "$f" s3/bucket/; done
s3py=/usr/bin/python3
if $s3py -c 'import botocore' 2>/dev/null; then
  $s3py "$src/tests/support/s3_stub.py" "$tmp/s3" "$tmp/s3.port" "$tmp/s3.log" AKIDGALVORINTEST s3cr3t eu-west-3 \
    2>"$tmp/s3.err" &
  s3server=$!
  trap 'kill $server $s3server 2>/dev/null; rm -rf "$tmp"' EXIT
  for _ in $(seq 100); do [ -s s3.port ] && break; sleep 0.1; done
  export GALVORIN_S3_ENDPOINT="http://127.0.0.1:$(cat s3.port)" AWS_ACCESS_KEY_ID=AKIDGALVORINTEST \
    AWS_SECRET_ACCESS_KEY=s3cr3t AWS_DEFAULT_REGION=eu-west-3 AWS_SHARED_CREDENTIALS_FILE=/dev/null \
    AWS_CONFIG_FILE=/dev/null GALVORIN_AWS_METADATA_ADDR=127.0.0.1:1
else
  echo "python3-botocore missing: the S3 rows are skipped"
fi
# s3rows: each row with @@ as an object of the stub.
s3rows() {
  local r
  [ -n "${s3server:-}" ] || return 0
  while IFS= read -r r; do r=${r//@@/s3://bucket/}; echo "${r//@O@/s}"; done
}
both() {
  local r l
  while IFS= read -r r; do
    l=${r//@@/}; echo "${l//@O@/l}"
    l=${r//@@/$url/}; echo "${l//@O@/h}"
  done
}
# rows_for_both CLASS WANT ARGS-WITH-@ALGO@: rows_for, locally and over HTTP.
rows_for_both() { rows_for "$@" | both; }
known_for_both() {  # WANT FILE: a row per known-sites reader, locally and over HTTP
  local k
  for k in $known_sites; do
    echo "error|$1|-|-t 2 -r $tref -i tc/reads.bam --algo ${k%%:*} ${k#*:} $2 o_${k%%:*}.out"
  done | both
}

# --- the table: class | expected text | output to compare (same rows) | driver args
check() {
  local class=$1 want=$2 out=$3
  shift 3
  rows=$((rows + 1))
  row "$class" "$want" "$out" "$@" || { fail=1; failed=$((failed + 1)); }
}
row() {
  local class=$1 want=$2 out=$3
  shift 3
  "$driver" "$@" >row.out 2>row.err </dev/null
  local rc=$?
  if grep -qE "Sanitizer|runtime error:|Segmentation|Aborted|terminate called" row.err; then
    echo "FAIL: driver $*: crash report"; cat row.err; return 1
  fi
  case $class in
    error)
      if [ "$rc" = 0 ]; then echo "FAIL: driver $* succeeded, want an error"; cat row.err; return 1; fi
      grep -qF -- "$want" row.err || { echo "FAIL: driver $*: stderr lacks '$want'"; cat row.err; return 1; }
      # An index that does not fit is the index's fault, never told as damaged data.
      case $want in
        *"ndex file "*) if grep -E "Error" row.err | grep -qiE "truncated|corrupted"; then
            echo "FAIL: driver $*: a refused index blamed on the data"; cat row.err; return 1
          fi ;;
      esac ;;
    same)
      if [ "$rc" != 0 ]; then echo "FAIL: driver $* exited $rc"; cat row.err; return 1; fi
      [ "$want" = - ] || grep -qF -- "$want" row.err || { echo "FAIL: driver $*: no warning '$want'"; cat row.err; return 1; }
      local pair intact got
      for pair in ${out//,/ }; do
        intact=${pair%%=*} got=${pair#*=}
        # Two missing files compare equal: a row must name files the run writes.
        [ -e "$intact" ] || { echo "FAIL: driver $*: no intact output $intact to compare with"; return 1; }
        [ -e "$got" ] || { echo "FAIL: driver $*: wrote no $got"; return 1; }
        cmp -s <(body "$intact") <(body "$got") || { echo "FAIL: driver $*: $got differs from $intact"; return 1; }
      done ;;
  esac
}
# Outputs compared without their header lines (command lines differ).
body() {
  case $1 in
    *.bam) samtools view "$1" ;;
    *.gz) zcat "$1" | grep -v '^#' ;;
    *) grep -v '^#' "$1" ;;
  esac
}

while IFS='|' read -r class want out args; do
  [ -z "$class" ] || [ "${class#\#}" != "$class" ] && continue
  # shellcheck disable=SC2086
  check "$class" "$want" "$out" $args
done <<ROWS
# Score-info files against the BAM they are used with.
error|score info file score_header.txt.gz is cut, damaged|-|-t 4 -i far.bam --algo Dedup --score_info score_header.txt.gz o.bam
error|score info file score_header0.txt.gz holds no line for any of the|-|-t 4 -i far.bam --algo Dedup --score_info score_header0.txt.gz o.bam
error|score info file score_half.txt.gz is cut, damaged|-|-t 4 -i far.bam --algo Dedup --score_info score_half.txt.gz o.bam
error|score info file other.txt.gz does not match this input|-|-t 4 -i far.bam --algo Dedup --score_info other.txt.gz o.bam
error|score_wrongtbi.txt.gz|-|-t 4 -i far.bam --algo Dedup --score_info score_wrongtbi.txt.gz o.bam
error|in file score_badline.txt.gz, at the line of|-|-t 4 -i far.bam --algo Dedup --score_info score_badline.txt.gz o.bam
error|score info file score_oldheader.txt.gz holds no line for any|-|-t 4 -i far.bam --algo Dedup --score_info score_oldheader.txt.gz o.bam
error|Failed to open score info file no_score.txt.gz: No such file or directory|-|-t 4 -i far.bam --algo Dedup --score_info no_score.txt.gz o.bam
error|Unrecognized format for score info file far.bam|-|-t 4 -i far.bam --algo Dedup --score_info far.bam o.bam
same|-|dedup.bam=crlf.bam|-t 4 -i far.bam --algo Dedup --score_info score_crlf.txt.gz crlf.bam
same|score info file score_old.txt.gz has no record|dedup.bam=old.bam|-t 4 -i far.bam --algo Dedup --score_info score_old.txt.gz old.bam
# Recalibration tables read by -q.
error|table RecalTable1 holds more rows than the 1 its header states|-|-r $ref -i in.bam -q table_fewer.txt --algo ReadWriter o.bam
error|the row count -1 of table RecalTable2 is negative|-|-r $ref -i in.bam -q table_negative.txt --algo ReadWriter o.bam
error|quality XX is not a number|-|-r $ref -i in.bam -q table_xx.txt --algo ReadWriter o.bam
error|data after the last of the 5 tables|-|-r $ref -i in.bam -q table_trailing.txt --algo ReadWriter o.bam
error|of table file table_xx.txt|-|-r $ref -i in.bam -q table_xx.txt --algo ReadWriter o.bam
# A binary QualCal partial with a count beyond the format's limits.
error|Partial table part_huge.bin is damaged: maxQuality 1543503965|-|--algo QualCal --merge merged.table part_huge.bin
# Malformed records, in every VCF consumer.
error|Invalid POS in vcf file sites_posneg.vcf.gz, at the line of|-|-t 2 -r $ref -i in.bam --algo Vudazered --dbsnp sites_posneg.vcf.gz o.vcf
error|Invalid POS in vcf file sites_posabc.vcf.gz, at the line of|-|-t 2 -r $ref -i in.bam --algo Vadeduzode --dbsnp sites_posabc.vcf.gz o.vcf
error|Missing or empty column in vcf file sites_cols7.vcf.gz|-|-t 2 -r $ref -i in.bam --algo Vudazered --given sites_cols7.vcf.gz o.vcf
error|Missing or empty column in vcf file sites_emptyref.vcf.gz|-|-t 2 -r $ref -i in.bam --algo Vadeduzode --given sites_emptyref.vcf.gz o.vcf
error|END before POS in vcf file sites_endbefore.vcf.gz|-|-t 2 -r $ref -i in.bam --algo Realigner -k sites_endbefore.vcf.gz o.bam
error|Invalid END in vcf file sites_endabc.vcf.gz|-|-t 2 -r $ref -i in.bam --algo QualCal -k sites_endabc.vcf.gz o.table
error|Invalid POS in vcf file sites_posneg.vcf.gz|-|-t 2 -r $ref -i in.bam --algo SequenceArtifactMetricsAlgo --dbsnp sites_posneg.vcf.gz o.txt
error|Invalid POS in vcf file sites_posabc.vcf.gz|-|-t 2 -r $ref --algo ZAVAdaziv -v s.g.vcf.gz --dbsnp sites_posabc.vcf.gz o.vcf
# Lower-case alleles read like upper-case ones.
same|-|upper_vu.vcf=lower_vu.vcf|-t 2 -r $ref -i in.bam --algo Vudazered --given sites_lower.vcf.gz lower_vu.vcf
same|-|upper_va.vcf=lower_va.vcf|-t 2 -r $ref -i in.bam --algo Vadeduzode --given sites_lower.vcf.gz lower_va.vcf
# gVCF inputs of the joint genotyper.
error|nochrom.g.vcf.gz has no "#CHROM" line|-|-t 2 -r $ref --algo ZAVAdaziv -v nochrom.g.vcf.gz o.vcf
error|nogt.g.vcf.gz: c1:|-|-t 2 -r $ref --algo ZAVAdaziv -v nogt.g.vcf.gz o.vcf
error|nopl.g.vcf.gz: c1:|-|-t 2 -r $ref --algo ZAVAdaziv -v nopl.g.vcf.gz o.vcf
same|-|joint.vcf=crlf.vcf|-t 2 -r $ref --algo ZAVAdaziv -v crlf.g.vcf.gz crlf.vcf
# Interval lists that would have run over the whole genome.
error|Invalid interval, start 100 after end 50 at line 4|-|-t 2 -r $ref -i in.bam --interval reversed.interval_list --algo ReadWriter o.bam
error|--interval "empty_only.bed" holds only empty intervals|-|-t 2 -r $ref -i in.bam --interval empty_only.bed --algo ReadWriter o.bam
error|different number of contigs, 1 vs 2 (interval list onecontig.interval_list)|-|-t 2 -r $ref -i in.bam --interval onecontig.interval_list --algo HsMetricAlgo --targets_list onecontig.interval_list --baits_list onecontig.interval_list o.txt
# A model file that is no model file.
error|Failed to load from model file garbage.model|-|-t 2 -r $ref -i in.bam --algo Vadeduzode --model garbage.model o.vcf
# A BAM header contig the reference lacks, named with its BAM.
error|Contig c4 from the bam files is not present in the reference (bam file extra.bam)|-|-t 2 -r $ref -i extra.bam --algo ReadWriter o.bam
# An index made from the c1-only copy of a file, beside the full file: refused by every
# reader, naming both files and the command that rebuilds it.
$(rows_for_both error "The index file @@stale.bam.bai does not belong to the data file @@stale.bam" "-t 2 -r $tref -i @@stale.bam --algo @ALGO@")
$(rows_for error "rebuild it with: samtools index stale.bam" "-t 2 -r $tref -i stale.bam --algo @ALGO@")
$(known_for_both "rebuild it with: tabix -p vcf @@stale_sites.vcf.gz" @@stale_sites.vcf.gz)
$(echo "error|rebuild it with: tabix -p vcf @@stale_sites.vcf.gz|-|-t 2 -r $tref --algo ZAVAdaziv -v whole.g.vcf.gz --dbsnp @@stale_sites.vcf.gz o.vcf" | both)
# Indexes of a header-only copy, of a copy cut inside c1, of the c1 reads of a CRAM, and
# another CRAM's: refused at open by every reader, naming both files.
$(rows_for_both error "The index file @@empty_idx.bam.bai does not belong to the data file @@empty_idx.bam: it knows no placed record, yet the file holds records of contig c1" "-t 2 -r $tref -i @@empty_idx.bam --algo @ALGO@")
$(rows_for_both error "The index file @@first_idx.bam.bai does not belong to the data file @@first_idx.bam: records of contig c1 follow the last record it knows" "-t 2 -r $tref -i @@first_idx.bam --algo @ALGO@")
$(rows_for_both error "Index file @@empty_crai.cram.crai does not fit @@empty_crai.cram: it knows no slice, yet the file's first container" "-t 2 -r $tref -i @@empty_crai.cram --algo @ALGO@")
$(rows_for_both error "Index file @@empty_bai.cram.bai does not fit @@empty_bai.cram: it knows no slice, yet the file's first container" "-t 2 -r $tref -i @@empty_bai.cram --algo @ALGO@")
$(rows_for_both error "Index file @@c1_crai.cram.crai does not fit @@c1_crai.cram: its last line (1) names the container at byte" "-t 2 -r $tref -i @@c1_crai.cram --algo @ALGO@")
$(rows_for_both error "Index file @@foreign_crai.cram.crai does not fit @@foreign_crai.cram: line 1 names a slice at byte" "-t 2 -r $tref -i @@foreign_crai.cram --algo @ALGO@")
$(known_for_both "The index file @@empty_sites.vcf.gz.tbi does not belong to the data file @@empty_sites.vcf.gz: it knows no record" @@empty_sites.vcf.gz)
$(for a in Vudazered Vadeduzode; do echo "error|it knows no record, yet the file holds records of contig c1|-|-t 2 -r $tref -i tc/reads.bam --algo $a --given @@empty_sites.vcf.gz o.vcf"; done | both)
$(echo "error|The index file @@empty_idx.g.vcf.gz.tbi does not belong to the data file @@empty_idx.g.vcf.gz: it knows no record|-|-t 2 -r $tref --algo ZAVAdaziv -v @@empty_idx.g.vcf.gz o.vcf" | both)
# A .tbi of a prefix that ends inside c1, of the c2 sites alone, of the sites compressed
# otherwise, and the .idx of another plain VCF: refused by every VCF reader.
$(known_for_both "The index file @@prefix_sites.vcf.gz.tbi does not belong to the data file @@prefix_sites.vcf.gz" @@prefix_sites.vcf.gz)
$(known_for_both "The index file @@c2_sites.vcf.gz.tbi does not belong to the data file @@c2_sites.vcf.gz: records of contig c1 lie before the first record it knows" @@c2_sites.vcf.gz)
$(known_for_both "The index file @@level_sites.vcf.gz.tbi does not belong to the data file @@level_sites.vcf.gz" @@level_sites.vcf.gz)
$(known_for_both "The index file @@foreign_idx.vcf.idx does not belong to the data file @@foreign_idx.vcf" @@foreign_idx.vcf)
$(for f in prefix_sites c2_sites; do for a in Vudazered Vadeduzode; do
    echo "error|The index file @@$f.vcf.gz.tbi does not belong to the data file @@$f.vcf.gz|-|-t 2 -r $tref -i tc/reads.bam --algo $a --given @@$f.vcf.gz o.vcf"; done; done | both)
$(for f in prefix_sites c2_sites level_sites; do
    echo "error|The index file @@$f.vcf.gz.tbi does not belong to the data file @@$f.vcf.gz|-|-t 2 -r $tref --algo ZAVAdaziv -v whole.g.vcf.gz --dbsnp @@$f.vcf.gz o.vcf"; done | both)
# gVCF indexes of --interval runs over one contig beside the whole run's gVCF: refused
# with and without --interval, never advising --interval.
$(for r in "" "--interval c2:1000-3000"; do echo "error|The index file @@c1_idx.g.vcf.gz.tbi does not belong to the data file @@c1_idx.g.vcf.gz: |-|-t 2 -r $tref $r --algo ZAVAdaziv -v @@c1_idx.g.vcf.gz o.vcf"; done | both)
$(for r in "" "--interval c1:1000-3000"; do echo "error|The index file @@c2_idx.g.vcf.gz.tbi does not belong to the data file @@c2_idx.g.vcf.gz: |-|-t 2 -r $tref $r --algo ZAVAdaziv -v @@c2_idx.g.vcf.gz o.vcf"; done | both)
# A .bai of the reads at another compression level and one of more reads than the file
# holds; the driver's .bai of a CRAM of the c1 reads; an unsorted CRAM with its .crai.
$(rows_for_both error "The index file @@level_idx.bam.bai does not belong to the data file @@level_idx.bam" "-t 2 -r $tref -i @@level_idx.bam --algo @ALGO@")
$(rows_for_both error "The index file @@larger_idx.bam.bai does not belong to the data file @@larger_idx.bam" "-t 2 -r $tref -i @@larger_idx.bam --algo @ALGO@")
$(rows_for_both error "Index file @@c1_bai.cram.bai does not fit @@c1_bai.cram" "-t 2 -r $tref -i @@c1_bai.cram --algo @ALGO@")
$(rows_for_both error "is not sorted by coordinate; sort it with: samtools sort -o sorted.cram @@unsorted.cram" "-t 2 -r $tref -i @@unsorted.cram --algo @ALGO@")
$(echo "error|is not sorted by coordinate; sort it with: samtools sort -o sorted.cram @@shuffled.cram|-|-t 2 -r $tref -i @@shuffled.cram --algo ReadWriter o.bam" | both)
$(echo "error|rebuild it with: tabix -p vcf @@c1_idx.g.vcf.gz|-|-t 2 -r $tref --interval c2:1000-3000 --algo ZAVAdaziv -v @@c1_idx.g.vcf.gz o.vcf" | both)
# Indexes of the copies without the middle one of three contigs.
$(rows_for_both error "The index file @@mid_idx.bam.bai does not belong to the data file @@mid_idx.bam" "-t 2 -r lin/ref.fa -i @@mid_idx.bam --algo @ALGO@")
$(for k in $known_sites; do echo "error|The index file @@mid_sites.vcf.gz.tbi does not belong to the data file @@mid_sites.vcf.gz|-|-t 2 -r lin/ref.fa -i lin/reads.bam --algo ${k%%:*} ${k#*:} @@mid_sites.vcf.gz o_${k%%:*}.out"; done | both)
# One reader per kind of unfit index, its files as S3 objects.
$(for f in stale first_idx level_idx larger_idx; do echo "error|The index file @@$f.bam.bai does not belong to the data file @@$f.bam|-|-t 2 -r $tref -i @@$f.bam --algo ReadWriter o.bam"; done | s3rows)
$(for f in c1_crai.cram.crai c1_bai.cram.bai; do echo "error|Index file @@$f does not fit @@${f%.*}|-|-t 2 -r $tref -i @@${f%.*} --algo ReadWriter o.bam"; done | s3rows)
$(for f in prefix_sites.vcf.gz c2_sites.vcf.gz level_sites.vcf.gz stale_sites.vcf.gz; do echo "error|The index file @@$f.tbi does not belong to the data file @@$f|-|-t 2 -r $tref -i tc/reads.bam --algo QualCal -k @@$f o.table"; done | s3rows)
$(echo "error|The index file @@c1_idx.g.vcf.gz.tbi does not belong to the data file @@c1_idx.g.vcf.gz|-|-t 2 -r $tref --interval c2:1000-3000 --algo ZAVAdaziv -v @@c1_idx.g.vcf.gz o.vcf" | s3rows)
$(echo "same|-|lin_ReadWriter.bam=sls_ReadWriter.bam|-t 2 -r lin/ref.fa -i @@shortlin.bam --interval w2:30001-40000 --algo ReadWriter sls_ReadWriter.bam" | s3rows)
# A BAI whose linear index ends before its bins: a region past it reads what the full
# index reads.
$(for a in $lin_algos; do echo "same|-|$(lout $a lin)=$(lout $a sl@O@)|-t 2 -r lin/ref.fa -i @@shortlin.bam --interval w2:30001-40000 --algo $a $(lout $a sl@O@)"; done | both)
# A .crai in two gzip members reads all its rows.
same|-|fine_rw.bam=members_rw.bam|-t 2 -r $tref -i members.cram --algo ReadWriter members_rw.bam
$(for a in $zspan_algos; do echo "same|-|$(zpairs $a)|-t 2 -r xx.fa -i zspan.cram --algo $a $(zout $a zc)"; done)
# Indexes that are not read, and a contig no .bai can hold; unsorted files name the sort.
$(rows_for error "the index csi_only.bam.csi beside it is a CSI index, which is not read (BAI indexes only)" "-t 2 -r $tref -i csi_only.bam --algo @ALGO@")
error|The index csi_sites.vcf.gz.csi beside it is a CSI index, which is not read|-|-t 2 -r $tref -i tc/reads.bam --algo QualCal -k csi_sites.vcf.gz o.table
$(rows_for error "Contig big of big.bam is 600000000 bases long: region reads need a BAI index, which holds contigs of at most 536870911 bases, and this system reads BAI indexes only" "-t 2 -i big.bam --algo @ALGO@")
error|BAM file unsorted.bam is not sorted by coordinate: read|-|-t 2 -r $tref -i unsorted.bam --algo ReadWriter o.bam
error|sort it with: samtools sort -o sorted.bam unsorted_idx.bam|-|-t 2 -r $tref -i unsorted_idx.bam --algo ReadWriter o.bam
# An index older than its file, otherwise intact: a warning, and the same output.
same|The index file is older than the data file: older.bam.bai|tc_rw.bam=older_rw.bam|-t 2 -r $tref -i older.bam --algo ReadWriter older_rw.bam
same|The index file is older than the data file: older_sites.vcf.gz.tbi|tc_qc.table=older_qc.table|-t 2 -r $tref -i tc/reads.bam --algo QualCal -k older_sites.vcf.gz older_qc.table
same|EOF marker is absent in noeof_sites.vcf.gz|tc_qc.table=noeof_qc.table|-t 2 -r $tref -i tc/reads.bam --algo QualCal -k noeof_sites.vcf.gz noeof_qc.table
# A reference re-wrapped with its old .fai, and one cut inside c2 with its intact .fai.
$(rows_for error "FASTA file wrap/ref.fa does not match its index wrap/ref.fa.fai" "-t 2 -r wrap/ref.fa -i tc/reads.bam --algo @ALGO@")
$(rows_for error "FASTA file cut/ref.fa is shorter than its index cut/ref.fa.fai says: contig c2" "-t 2 -r cut/ref.fa -i tc/reads.bam --algo @ALGO@")
error|rebuild the index with: samtools faidx wrap/ref.fa|-|-t 2 -r wrap/ref.fa --algo ZAVAdaziv -v whole.g.vcf.gz o.vcf
$(for a in $ref_algos; do echo "error|FASTA file narrow/ref.fa does not match its index narrow/ref.fa.fai: the file has 24448 bytes, the index's last contig c2 ends at byte 24407, and bases follow it|-|-t 2 -r narrow/ref.fa -i tc/reads.bam --algo $a o_$a.out"; done)
error|FASTA file narrow/ref.fa does not match its index narrow/ref.fa.fai: the file has 24448 bytes, the index's last contig c2 ends at byte 24407, and bases follow it|-|-t 2 -r narrow/ref.fa --algo ZAVAdaziv -v whole.g.vcf.gz o.vcf
error|rebuild the index with: samtools faidx wrap/ref.fa|-|-t 2 -r wrap/ref.fa -i tc/reads.bam --algo Python $src/tests/algo/script/depth.py Depth o.tsv
error|samtools faidx cut/ref.fa|-|-t 2 -r cut/ref.fa -i tc/reads.bam --algo Python $src/tests/algo/script/depth.py Depth o.tsv
error|rebuild it with: samtools index stale.bam|-|-t 2 -r $tref -i stale.bam --algo Python $src/tests/algo/script/depth.py Depth o.tsv
error|samtools faidx cut/ref.fa|-|-t 2 -r cut/ref.fa --algo ZAVAdaziv -v whole.g.vcf.gz o.vcf
# A reference lengthened after samtools faidx (by whole lines, by 30 bases): refused at
# open by every reader of the reference (references are local files only).
$(for d in longer plus30; do for a in $ref_algos; do echo "error|FASTA file $d/ref.fa does not match its index $d/ref.fa.fai: the file has|-|-t 2 -r $d/ref.fa -i tc/reads.bam --algo $a o_$a.out"; done; done)
$(for d in longer plus30; do echo "error|rebuild the index with: samtools faidx $d/ref.fa|-|-t 2 -r $d/ref.fa --algo ZAVAdaziv -v whole.g.vcf.gz o.vcf"; done)
# A gVCF cut at a block boundary: with its old index, and indexed again.
error|The index file cut.g.vcf.gz.tbi does not belong to the data file cut.g.vcf.gz: its entry for contig c2 points at offset|-|-t 2 -r $tref --algo ZAVAdaziv -v whole.g.vcf.gz -v cut.g.vcf.gz o.vcf
error|bytes; the file holds nothing from c2:|-|-t 2 -r $tref --algo ZAVAdaziv -v whole.g.vcf.gz -v cut.g.vcf.gz o.vcf
error|Input gVCF recut.g.vcf.gz ends before its last contig does: it holds no block from c2:|-|-t 2 -r $tref --algo ZAVAdaziv -v whole.g.vcf.gz -v recut.g.vcf.gz o.vcf
ROWS
if [ -n "${s3server:-}" ] && { ! grep -q '^ok$' s3.log || grep -q '^bad' s3.log; }; then
  echo "FAIL: the S3 stub verified no request, or refused a signature"; fail=1
fi
echo "damaged inputs: $((rows - failed)) passed, $failed failed"
exit $fail
