# The two commands of the README: `make run` and `make test`.
# Both install what is missing first; everything else is a helper target.
SHELL := /bin/bash
# One compile per core, but no more than free memory holds: the gateway's
# sources take up to 1.2 GB each to compile, and on a busy machine a build
# with too many of them gets a compiler killed for memory.
JOBS ?= $(shell awk -v cores=$$(nproc) '/^MemAvailable:/ { n = int($$2 / 1200000); print (n < 1 ? 1 : (n > cores ? cores : n)) }' /proc/meminfo)

.PHONY: run test check lint deps web build-release build-test clean uninstall-desktop

run: build-release
	scripts/run.sh

test: deps
	scripts/test.sh

# The inner loop: lint, type check, unit tests (front end and C++).
check: deps
	scripts/check.sh

# Formatting and static checks; `make test` runs them first.
lint: deps
	scripts/lint.sh

deps:
	scripts/deps.sh

# The front end is built again only when a file it is made from changed.
WEB_SOURCES := $(shell find web icons -type f -not -name '*.test.*' 2>/dev/null) package.json package-lock.json vite.config.ts tsconfig.json
dist/index.html: $(WEB_SOURCES) | deps
	npm run build --silent
	touch $@

web: dist/index.html

# The program alone: no tests in the release build.
build-release: web
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DQUILLET_AUTOMATION=OFF -DQUILLET_TESTS=OFF >/dev/null
	cmake --build build/release -j$(JOBS)

# Removes what `make run` registered with the desktop.
uninstall-desktop:
	packaging/linux/install-desktop-entry.sh --remove

build-test: web
	cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLET_AUTOMATION=ON -DQUILLET_WERROR=ON >/dev/null
	cmake --build build/test -j$(JOBS)

clean:
	rm -rf build dist
