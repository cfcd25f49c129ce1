# ruvo: `make run` starts the program, `make test` runs every test. Both install what they
# need first (scripts/bootstrap is idempotent).
BUILD ?= build/main

.PHONY: all bootstrap configure build run test bench package clean

all: build

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD)

run: build
	@scripts/run $(BUILD)

test: build
	@scripts/test $(BUILD)

bench: build
	@scripts/bench $(BUILD)

# The .deb and a portable tarball under $(BUILD)/package, checked by lintian,
# desktop-file-validate and appstreamcli.
package: build
	@scripts/package $(BUILD)

clean:
	rm -rf build web/dist
