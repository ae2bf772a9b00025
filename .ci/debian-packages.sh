# Sourced by the CI steps: install_missing_packages PACKAGE... installs with apt-get those of
# the named Debian packages that are not installed, trying again while dpkg is busy.
install_missing_packages() {
    local missing=() package attempt
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$package")
    done
    [ "${#missing[@]}" -gt 0 ] || return 0
    echo "== installing ${missing[*]}"
    for attempt in 1 2 3 4 5 6; do
        if DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
            DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
                "${missing[@]}" >/dev/null; then
            return 0
        fi
        [ "$attempt" -lt 6 ] || return 1
        echo "apt-get failed (dpkg may be busy); trying again in 20 s"
        sleep 20
    done
}
