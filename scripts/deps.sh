#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds and tests with (skips what is there).
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libusb-1.0-0-dev umockdev libumockdev-dev python3 tmux tshark
          clang dpkg-dev lintian man-db python3-pytest python3-matplotlib
          libsqlite3-dev libpq-dev postgresql nlohmann-json3-dev libtinyxml2-dev libcli11-dev libtomlplusplus-dev libssl-dev
          chromium python3-psycopg2 cmark-gfm python3-jsonschema mypy strace
          python3-aiohttp python3-jinja2 python3-selenium chromium-driver python3-venv python3-setuptools
          poppler-utils python3-numpy)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# tshark's wireshark-common asks whether to make dumpcap setuid; the answer is no.
echo "wireshark-common wireshark-common/install-setuid boolean false" | $sudo debconf-set-selections
$sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
$sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
