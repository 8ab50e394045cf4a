# The two commands of the README: `make run` and `make test`.
# Both install what is missing first; everything else is a helper target.
SHELL := /bin/bash
JOBS ?= $(shell nproc)

.PHONY: run test lint deps web build-release build-test clean

run: build-release
	scripts/run.sh

test: deps
	scripts/test.sh

# Formatting and static checks; `make test` runs them first.
lint: deps
	scripts/lint.sh

deps:
	scripts/deps.sh

web: deps
	npm run build --silent

build-release: web
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DQUILLET_AUTOMATION=OFF >/dev/null
	cmake --build build/release -j$(JOBS)

build-test: web
	cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLET_AUTOMATION=ON -DQUILLET_WERROR=ON >/dev/null
	cmake --build build/test -j$(JOBS)

clean:
	rm -rf build dist
