#!/usr/bin/env bash
# Lumenvar variant calls pass the Vadeduzode's checks: beside the planted truth and
# bcftools, REFs, vcf-validator, -t 1 = -t 8, --shard runs joined by --merge,
# --assemble_qlen 0, several samples, --sample and --given.
# Usage: lumenvar_calls.sh <driver> <build-dir>
GERMLINE_CALLER=Lumenvar exec bash "$(dirname "$0")/vadeduzode_calls.sh" "$@"
