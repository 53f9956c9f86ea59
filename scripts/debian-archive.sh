#!/usr/bin/env bash
# Prints the address of the Debian archive that this machine's apt is set up
# with (one-line sources.list files and deb822 .sources files alike, as apt
# itself reads them), or explains on stderr and exits 1 when there is none.
# The set-up fetches from nowhere else.
set -euo pipefail

# apt reports every configured index; once `apt-get update` has run, it also
# knows each archive's Origin and Label from its signed Release file.
targets=$(apt-get indextargets --format '$(REPO_URI)|$(RELEASE)|$(ORIGIN)|$(LABEL)' 2>/dev/null | sort -u || true)

# The main archive is labelled "Debian" (the security archive "Debian-Security").
uri=$(awk -F'|' '$3 == "Debian" && $4 == "Debian" { print $1; exit }' <<<"$targets")

# Before any `apt-get update` nothing is known of an archive but its address:
# the entry for this Debian release's own codename (bookworm, trixie, ...; not
# its -updates or -security suites) is taken as the archive.
if [[ -z "$uri" ]]; then
  codename=$(. /etc/os-release 2>/dev/null && [[ ${ID:-} == debian ]] && echo "${VERSION_CODENAME:-}" || true)
  if [[ -n "$codename" ]]; then
    uri=$(apt-get -o Debug::NoLocking=1 --print-uris update 2>/dev/null \
      | sed -n "s|^'\\(.*\\)/dists/$codename/InRelease'.*|\\1|p" | head -1 || true)
  fi
fi

if [[ -z "$uri" ]]; then
  cat >&2 <<'MSG'
No Debian archive is configured in this machine's apt sources
(/etc/apt/sources.list, /etc/apt/sources.list.d/*.list and *.sources).
Add your Debian mirror there (for Debian 12: "deb <mirror>/debian bookworm main",
or the deb822 form with URIs:, Suites: and Components:), run `apt-get update`,
and run the set-up again.
MSG
  exit 1
fi
echo "${uri%/}"
