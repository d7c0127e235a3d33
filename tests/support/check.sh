# The checks of the script tests, sourced by each: `check DESCRIPTION
# COMMAND...` runs the command, prints "ok: ..." or "FAILED: ..." and counts
# the failures in $failures.
failures=0
check() {  # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
    else
        echo "FAILED: $what"
        failures=$((failures + 1))
    fi
}
