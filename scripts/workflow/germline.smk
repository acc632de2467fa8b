# The germline path spread over jobs: duplicate marking, base-quality recalibration and
# gVCF calling cut into --shard runs whose partial outputs are joined by each
# algorithm's --merge run, then joint genotyping. Runs with the local executor
# (snakemake --cores N) or, unchanged, on a cluster through a profile
# (snakemake --profile scripts/workflow/cluster). docs/across-machines.md explains it.
#
# Configuration (--configfile or --config KEY=VALUE):
#   driver      the driver executable, reachable by that path from every job
#   reference   FASTA with its .fai beside it
#   samples     map of sample name to coordinate-sorted, indexed BAM
#   known       VCF (bgzipped and indexed) of known sites for the recalibration tables
#   shard_size  bases per shard (default 50000000)
#   threads     threads per driver job (default 8)
#   out         output folder (default "out")

import os

DRIVER = config["driver"]
REF = config["reference"]
SAMPLES = config["samples"]
KNOWN = config["known"]
SHARD_SIZE = int(config.get("shard_size", 50000000))
THREADS = int(config.get("threads", 8))
OUT = config.get("out", "out")


def read_shards(fai, size):
    """Shards in reference order, each a list of region strings: a contig longer than
    `size` is cut into pieces of `size` bases, one shard each; shorter contigs are taken
    whole, as many consecutive ones to a shard as fit in `size` bases, so that a
    reference with thousands of small contigs (decoys, alts) still makes jobs of about
    the shard size."""
    shards, group, grouped = [], [], 0
    with open(fai) as f:
        for line in f:
            name, length = line.split("\t")[:2]
            length = int(length)
            if length > size:
                if group:
                    shards.append(group)
                    group, grouped = [], 0
                for start in range(1, length + 1, size):
                    shards.append(["%s:%d-%d" % (name, start, min(length, start + size - 1))])
                continue
            if group and grouped + length > size:
                shards.append(group)
                group, grouped = [], 0
            group.append("%s:1-%d" % (name, length))
            grouped += length
    if group:
        shards.append(group)
    return shards


SHARDS = read_shards(REF + ".fai", SHARD_SIZE)
IDS = ["%04d" % i for i in range(len(SHARDS))]


def shard_args(wildcards, unplaced=False):
    """--shard for the job; the last Dedup job also takes the unplaced unmapped reads."""
    i = int(wildcards.shard)
    args = " ".join("--shard " + r for r in SHARDS[i])
    if unplaced and i == len(SHARDS) - 1:
        args += " --shard NO_COOR"
    return args


rule all:
    input:
        OUT + "/joint.vcf.gz",
        expand(OUT + "/{sample}/dedup_metrics.txt", sample=SAMPLES),


# Score-info pass: one run over the whole input, since a far pair's mate may sit in any shard.
rule score_info:
    input: lambda w: SAMPLES[w.sample]
    output:
        score=OUT + "/{sample}/score.txt.gz",
        tbi=OUT + "/{sample}/score.txt.gz.tbi",
    threads: THREADS
    shell: "{DRIVER} -t {threads} -r {REF} -i {input} --algo DadarAdodivoze {output.score}"


rule dedup_shard:
    input:
        bam=lambda w: SAMPLES[w.sample],
        score=OUT + "/{sample}/score.txt.gz",
        tbi=OUT + "/{sample}/score.txt.gz.tbi",
    output:
        bam=temp(OUT + "/{sample}/dedup/{shard}.bam"),
        bai=temp(OUT + "/{sample}/dedup/{shard}.bam.bai"),
        metrics=temp(OUT + "/{sample}/dedup/{shard}.metrics.txt"),
    params: shard=lambda w: shard_args(w, unplaced=True)
    threads: THREADS
    shell:
        "{DRIVER} -t {threads} -r {REF} -i {input.bam} {params.shard} --algo Dedup"
        " --score_info {input.score} --metrics {output.metrics} {output.bam}"


# The shards' reads, joined in shard order, are the whole run's output.
rule dedup_join:
    input: expand(OUT + "/{{sample}}/dedup/{shard}.bam", shard=IDS)
    output:
        bam=OUT + "/{sample}/dedup.bam",
        bai=OUT + "/{sample}/dedup.bam.bai",
    threads: THREADS
    shell: "samtools cat -o {output.bam} {input} && samtools index -@ {threads} {output.bam}"


rule dedup_metrics:
    input: expand(OUT + "/{{sample}}/dedup/{shard}.metrics.txt", shard=IDS)
    output: OUT + "/{sample}/dedup_metrics.txt"
    threads: THREADS
    shell: "{DRIVER} -t {threads} --algo Dedup --merge {output} {input}"


rule qualcal_shard:
    input:
        bam=OUT + "/{sample}/dedup.bam",
        bai=OUT + "/{sample}/dedup.bam.bai",
    output: temp(OUT + "/{sample}/qualcal/{shard}.table")
    params: shard=shard_args
    threads: THREADS
    shell: "{DRIVER} -t {threads} -r {REF} -i {input.bam} {params.shard} --algo QualCal -k {KNOWN} {output}"


rule qualcal_merge:
    input: expand(OUT + "/{{sample}}/qualcal/{shard}.table", shard=IDS)
    output: OUT + "/{sample}/recal.table"
    threads: THREADS
    shell: "{DRIVER} -t {threads} --algo QualCal --merge {output} {input}"


rule gvcf_shard:
    input:
        bam=OUT + "/{sample}/dedup.bam",
        bai=OUT + "/{sample}/dedup.bam.bai",
        table=OUT + "/{sample}/recal.table",
    output:
        vcf=temp(OUT + "/{sample}/gvcf/{shard}.g.vcf.gz"),
        tbi=temp(OUT + "/{sample}/gvcf/{shard}.g.vcf.gz.tbi"),
    params: shard=shard_args
    threads: THREADS
    shell:
        "{DRIVER} -t {threads} -r {REF} -i {input.bam} -q {input.table} {params.shard}"
        " --algo Vadeduzode --emit_mode gvcf {output.vcf}"


# The merge reads the parts through their indexes.
rule gvcf_merge:
    input:
        vcf=expand(OUT + "/{{sample}}/gvcf/{shard}.g.vcf.gz", shard=IDS),
        tbi=expand(OUT + "/{{sample}}/gvcf/{shard}.g.vcf.gz.tbi", shard=IDS),
    output:
        vcf=OUT + "/{sample}/{sample}.g.vcf.gz",
        tbi=OUT + "/{sample}/{sample}.g.vcf.gz.tbi",
    threads: THREADS
    shell: "{DRIVER} -t {threads} --algo Vadeduzode --merge {output.vcf} {input.vcf}"


rule joint:
    input:
        vcf=expand(OUT + "/{sample}/{sample}.g.vcf.gz", sample=SAMPLES),
        tbi=expand(OUT + "/{sample}/{sample}.g.vcf.gz.tbi", sample=SAMPLES),
    output: OUT + "/joint.vcf.gz"
    params: gvcfs=lambda w, input: " ".join("-v " + p for p in input.vcf)
    threads: THREADS
    shell: "{DRIVER} -t {threads} -r {REF} --algo ZAVAdaziv {params.gvcfs} {output}"
