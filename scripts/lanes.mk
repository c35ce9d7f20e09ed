# The lanes of the test command (scripts/test-all.sh) as a graph for make:
# each lane runs after the lanes whose output it uses, and `make -j N` runs
# up to N lanes that need nothing of each other side by side. From the
# clone's top, `make -f scripts/lanes.mk LANE` runs one lane after those it
# needs. scripts/lane.sh runs each, with its output in build/logs/LANE.log.

lane = scripts/lane.sh $@
# configure, build, then the tests, through the runner given
preset = cmake --preset $@ && cmake --build --preset $@ && $(1) ctest --preset $@
# The Debian chroots and the 32-bit machine are made once per machine, and
# one lane at a time may use each: the lock makes a lane wait for another
# clone's, and the Debian lane for the chroots that the test command makes.
cache = $(or $(XDG_CACHE_HOME),$(HOME)/.cache)/salam
locked = mkdir -p $(cache) && flock $(cache)/$(1).lock
x86_machine = grep -qx SALAM_X86_MACHINE:INTERNAL=ON build/windows-x86/CMakeCache.txt

# Of the lanes that are ready, make starts them in this order: native and
# the longest chain after it first, then the other lanes that need native,
# then those that need nothing, the longest first.
lanes = native windows-x86 32-bit-machine windows-x64 linux-aarch64 linux-ppc64el linux-s390x \
  linux-armhf linux-riscv64 linux-i686 native-asan native-asan-portable native-portable \
  debian-11-and-13 static-analysis release-x86 fuzz
all: $(lanes)
.PHONY: all $(lanes)

native native-portable native-asan native-asan-portable fuzz:
	@$(lane) sh -c '$(call preset)'

# The native lane's differential report is what the cross-built lanes'
# differential tests compare against; its older_kernel is what the fallback
# rows run qemu under.
windows-x64: native
	@$(lane) sh -c '$(call preset)'

# Their children run through binfmt_misc entries of a namespace of their
# own, which also says whether this kernel runs 32-bit x86 programs itself.
linux-aarch64 linux-s390x linux-armhf linux-riscv64 linux-ppc64el linux-i686: native
	@$(lane) sh -c '$(call preset,scripts/binfmt-namespace.sh)'

# Under this host's 32-bit Wine where its kernel runs 32-bit code, else on
# the emulated machine, the lane's tests in one boot. Its configure says
# which (cmake/where_wine32_runs.cmake).
windows-x86: native
	@$(lane) sh -c 'cmake --preset $@ && cmake --build --preset $@ && \
	  if $(x86_machine); then \
	    $(call locked,x86-vm) scripts/x86-vm/run --local build/$@/bin ctest --preset $@; \
	  else ctest --preset $@; fi'

# Where the 32-bit tests ran here, the emulated machine still boots, for one
# case of the greeting test, so that it keeps working for the kernels that
# need it.
32-bit-machine: windows-x86
	@$(x86_machine) || $(lane) sh -c 'cd build/windows-x86/bin && \
	  $(call locked,x86-vm) ../../../scripts/x86-vm/wine32 greeting_test.exe --gtest_filter="*/Number"'

release-x86:
	@$(lane) cmake --workflow --preset release-x86

# It reads the native lane's compile_commands.json.
static-analysis: native
	@$(lane) scripts/lint.sh

# Its mounts live in a namespace of their own, which ends with the lane, even
# when it is stopped halfway.
debian-11-and-13:
	@$(lane) sh -c '$(call locked,debian-releases) unshare --mount scripts/debian-releases.sh'
