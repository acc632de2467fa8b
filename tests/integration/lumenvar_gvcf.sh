#!/usr/bin/env bash
# Lumenvar runs the Vadeduzode's engine: its gVCF (coverage of every base and of an
# interval list, REFs, GQ bands, thread count, inline assembly, shards joined by
# --merge) and its active regions against the peers' sites pass the same checks.
# Usage: lumenvar_gvcf.sh <driver> <build-dir>
GERMLINE_CALLER=Lumenvar exec bash "$(dirname "$0")/vadeduzode_gvcf.sh" "$@"
