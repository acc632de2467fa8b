# The germline path spread over jobs: duplicate marking, base-quality recalibration and
# gVCF calling per sample, then joint genotyping cut by region into --shard runs whose
# partial outputs are joined by --merge. Runs with the local executor
# (snakemake --cores N) or, unchanged, on a cluster through a profile
# (snakemake --profile scripts/workflow/cluster). docs/across-machines.md explains it.
#
# Configuration (--configfile or --config KEY=VALUE):
#   driver      the driver executable, reachable by that path from every job
#   reference   FASTA with its .fai beside it
#   samples     map of sample name to coordinate-sorted, indexed BAM
#   known       VCF (bgzipped and indexed) of known sites for the recalibration tables
#   shard_size  bases per shard (default 50000000)
#   per_sample  "shards" (default): each sample's duplicate marking, recalibration and
#               calling cut into shards too, joined per sample; "whole": each of them one
#               multi-threaded job per sample (a cohort's plan grows with its samples,
#               not with samples x shards). The joint step is cut into shards either way.
#   threads     threads per driver job (default 8)
#   resources   per rule, memory and time of its first attempt, e.g.
#               {gvcf_shard: {mem_mb: 12000, runtime: 300}} (runtime in minutes); a job
#               retried after the scheduler killed it asks for twice as much
#   out         output folder (default "out")

import os

DRIVER = config["driver"]
REF = config["reference"]
SAMPLES = config["samples"]
KNOWN = config["known"]
SHARD_SIZE = int(config.get("shard_size", 50000000))
THREADS = int(config.get("threads", 8))
OUT = config.get("out", "out")
PER_SAMPLE = config.get("per_sample", "shards")
if PER_SAMPLE not in ("shards", "whole"):
    raise ValueError("per_sample is %r: it must be \"shards\" or \"whole\"" % PER_SAMPLE)

# First-attempt memory (MB) and time (minutes) per rule: starting points for a 30x
# human genome on `threads` cores, to be set from a site's own runs (config "resources").
RESOURCES = {
    "score_info": (8000, 240),
    "dedup_shard": (8000, 120),
    "dedup_join": (2000, 60),
    "dedup_metrics": (1000, 15),
    "qualcal_shard": (4000, 120),
    "qualcal_merge": (1000, 15),
    "gvcf_shard": (8000, 240),
    "gvcf_merge": (2000, 60),
    "dedup_sample": (16000, 720),
    "qualcal_sample": (8000, 480),
    "gvcf_sample": (16000, 1440),
    "joint_shard": (16000, 720),
    "joint_merge": (4000, 120),
}
for _rule, _given in config.get("resources", {}).items():
    if _rule not in RESOURCES:
        raise ValueError("resources: no rule %r (rules: %s)" % (_rule, ", ".join(sorted(RESOURCES))))
    _mem, _time = RESOURCES[_rule]
    RESOURCES[_rule] = (int(_given.get("mem_mb", _mem)), int(_given.get("runtime", _time)))


def mem_mb(rule):
    return lambda wildcards, attempt: RESOURCES[rule][0] * attempt


def runtime(rule):
    return lambda wildcards, attempt: RESOURCES[rule][1] * attempt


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
SHARD_ARGS = [" ".join("--shard " + r for r in regions) for regions in SHARDS]

wildcard_constraints:
    shard="[0-9]+",


def shard_args(wildcards, unplaced=False):
    """--shard for the job; the last Dedup job also takes the unplaced unmapped reads."""
    i = int(wildcards.shard)
    if unplaced and i == len(SHARDS) - 1:
        return SHARD_ARGS[i] + " --shard NO_COOR"
    return SHARD_ARGS[i]


localrules: all, joint_list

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
    resources: mem_mb=mem_mb("score_info"), runtime=runtime("score_info")
    shell: "{DRIVER} -t {threads} -r {REF} -i {input} --algo DadarAdodivoze {output.score}"


if PER_SAMPLE == "shards":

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
        resources: mem_mb=mem_mb("dedup_shard"), runtime=runtime("dedup_shard")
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
        resources: mem_mb=mem_mb("dedup_join"), runtime=runtime("dedup_join")
        shell: "samtools cat -o {output.bam} {input} && samtools index -@ {threads} {output.bam}"

    rule dedup_metrics:
        input: expand(OUT + "/{{sample}}/dedup/{shard}.metrics.txt", shard=IDS)
        output: OUT + "/{sample}/dedup_metrics.txt"
        threads: THREADS
        resources: mem_mb=mem_mb("dedup_metrics"), runtime=runtime("dedup_metrics")
        shell: "{DRIVER} -t {threads} --algo Dedup --merge {output} {input}"

    rule qualcal_shard:
        input:
            bam=OUT + "/{sample}/dedup.bam",
            bai=OUT + "/{sample}/dedup.bam.bai",
        output: temp(OUT + "/{sample}/qualcal/{shard}.table")
        params: shard=shard_args
        threads: THREADS
        resources: mem_mb=mem_mb("qualcal_shard"), runtime=runtime("qualcal_shard")
        shell: "{DRIVER} -t {threads} -r {REF} -i {input.bam} {params.shard} --algo QualCal -k {KNOWN} {output}"

    rule qualcal_merge:
        input: expand(OUT + "/{{sample}}/qualcal/{shard}.table", shard=IDS)
        output: OUT + "/{sample}/recal.table"
        threads: THREADS
        resources: mem_mb=mem_mb("qualcal_merge"), runtime=runtime("qualcal_merge")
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
        resources: mem_mb=mem_mb("gvcf_shard"), runtime=runtime("gvcf_shard")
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
        resources: mem_mb=mem_mb("gvcf_merge"), runtime=runtime("gvcf_merge")
        shell: "{DRIVER} -t {threads} --algo Vadeduzode --merge {output.vcf} {input.vcf}"

else:

    # One job per step and sample, each over the whole genome on `threads` cores.
    rule dedup_sample:
        input:
            bam=lambda w: SAMPLES[w.sample],
            score=OUT + "/{sample}/score.txt.gz",
            tbi=OUT + "/{sample}/score.txt.gz.tbi",
        output:
            bam=OUT + "/{sample}/dedup.bam",
            bai=OUT + "/{sample}/dedup.bam.bai",
            metrics=OUT + "/{sample}/dedup_metrics.txt",
        threads: THREADS
        resources: mem_mb=mem_mb("dedup_sample"), runtime=runtime("dedup_sample")
        shell:
            "{DRIVER} -t {threads} -r {REF} -i {input.bam} --algo Dedup"
            " --score_info {input.score} --metrics {output.metrics} {output.bam}"

    rule qualcal_sample:
        input:
            bam=OUT + "/{sample}/dedup.bam",
            bai=OUT + "/{sample}/dedup.bam.bai",
        output: OUT + "/{sample}/recal.table"
        threads: THREADS
        resources: mem_mb=mem_mb("qualcal_sample"), runtime=runtime("qualcal_sample")
        shell: "{DRIVER} -t {threads} -r {REF} -i {input.bam} --algo QualCal -k {KNOWN} {output}"

    rule gvcf_sample:
        input:
            bam=OUT + "/{sample}/dedup.bam",
            bai=OUT + "/{sample}/dedup.bam.bai",
            table=OUT + "/{sample}/recal.table",
        output:
            vcf=OUT + "/{sample}/{sample}.g.vcf.gz",
            tbi=OUT + "/{sample}/{sample}.g.vcf.gz.tbi",
        threads: THREADS
        resources: mem_mb=mem_mb("gvcf_sample"), runtime=runtime("gvcf_sample")
        shell:
            "{DRIVER} -t {threads} -r {REF} -i {input.bam} -q {input.table}"
            " --algo Vadeduzode --emit_mode gvcf {output.vcf}"


# The cohort's gVCFs, one path a line: the joint jobs read the list on standard input
# rather than thousands of paths on their command lines, and depend on it alone.
rule joint_list:
    input:
        vcf=expand(OUT + "/{sample}/{sample}.g.vcf.gz", sample=SAMPLES),
        tbi=expand(OUT + "/{sample}/{sample}.g.vcf.gz.tbi", sample=SAMPLES),
    output: OUT + "/joint/gvcfs.list"
    run:
        with open(output[0], "w") as f:
            f.write("".join(p + "\n" for p in input.vcf))


# Each joint job holds every sample's gVCF and index open: a cohort above the open-file
# limit needs `ulimit -n` raised (the driver names the figure; docs/across-machines.md).
rule joint_shard:
    input: OUT + "/joint/gvcfs.list"
    output:
        vcf=temp(OUT + "/joint/{shard}.vcf.gz"),
        tbi=temp(OUT + "/joint/{shard}.vcf.gz.tbi"),
    params: shard=shard_args
    threads: THREADS
    resources: mem_mb=mem_mb("joint_shard"), runtime=runtime("joint_shard")
    shell: "{DRIVER} -t {threads} -r {REF} {params.shard} --algo ZAVAdaziv {output.vcf} - < {input}"


rule joint_merge:
    input:
        vcf=expand(OUT + "/joint/{shard}.vcf.gz", shard=IDS),
        tbi=expand(OUT + "/joint/{shard}.vcf.gz.tbi", shard=IDS),
    output:
        vcf=OUT + "/joint.vcf.gz",
        tbi=OUT + "/joint.vcf.gz.tbi",
    threads: THREADS
    resources: mem_mb=mem_mb("joint_merge"), runtime=runtime("joint_merge")
    shell: "{DRIVER} -t {threads} --algo ZAVAdaziv --merge {output.vcf} {input.vcf}"
