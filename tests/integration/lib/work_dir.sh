# Sourced by the integration tests whose data and outputs can be kept for a look.
#   enter_work_dir VAR   cd into the folder that $VAR names (made when missing, kept
#                        afterwards), or, with VAR unset, into a fresh temporary folder
#                        removed on exit. Sets tmp to the folder.
enter_work_dir() {
  local keep=${!1:-}
  if [ -n "$keep" ]; then
    tmp=$keep
    mkdir -p "$tmp"
  else
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
  fi
  cd "$tmp"
}
