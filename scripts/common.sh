# Shared by the quick-start scripts: named steps that fail loudly.

set -eEuo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
JOBS="$(nproc 2>/dev/null || echo 2)"

# A command that fails between the steps fails the script too, and says so in the same
# words: the step it came after, and the command.
last_step="the start"
trap 'echo "FAILED: after $last_step: $BASH_COMMAND" >&2' ERR

# step NAME COMMAND...: runs COMMAND and, when it fails, names the step that failed.
step() {
    local name="$1"
    shift
    echo "==> $name"
    last_step="$name"
    if ! "$@"; then
        echo "FAILED: $name" >&2
        exit 1
    fi
}

# install_packages PURPOSE...: the Debian packages of these lists in debian-packages/.
install_packages() {
    step "install Debian packages ($*)" bash "$ROOT/scripts/install-deps.sh" "$@"
}

# uPlot, which the view's page carries inside it, into the build folder, where CMake finds it.
install_view_page() {
    step "install uPlot for the view's page" \
        bash "$ROOT/scripts/install-npm.sh" "$ROOT/view/page" "$BUILD_DIR/view-npm"
}

# Everything, tests included, with every package the tests and checks use.
configure_and_build() {
    install_packages build tests packaging web
    step "install the npm peers (Node-RED, sparkplug-payload)" \
        bash "$ROOT/scripts/install-npm.sh" "$ROOT/tests/peers/npm" "$BUILD_DIR/npm-peers"
    install_view_page
    step "configure" cmake -S "$ROOT" -B "$BUILD_DIR" -DBUILD_TESTING=ON "$@"
    step "build" cmake --build "$BUILD_DIR" --parallel "$JOBS"
}

# The clang build with AddressSanitizer and UndefinedBehaviorSanitizer, which also holds
# the fuzz target.
SANITIZED_BUILD_DIR="${BUILD_DIR_SANITIZED:-$ROOT/build-sanitize}"
SANITIZED_CMAKE_ARGS=(-DCMAKE_CXX_COMPILER=clang++ -DPLC_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
