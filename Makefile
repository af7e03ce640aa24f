# kelvorn without CMake, for SDKs whose packages build with make (GNU make
# 3.81 or newer): what `cmake --install --strip` stages, from the same
# sources with the same flags (tests/install_check.sh compares them).
#
#   make CROSS_COMPILE=mipsel-openwrt-linux- CFLAGS="..." LDFLAGS="..."
#   make install-strip DESTDIR=/path/to/rootfs prefix=/usr    (or install)
#   make standin install-standin ...     the development stand-in libapmib.so
#
# Give every make the same variables: a change of compiler, flags, options
# or a header rebuilds, a new libapmib.so relinks. It builds in the folder it
# runs in, writing nothing into the sources. Ours, from scripts/flags.sh as
# CMake's, come first on every command line, then CPPFLAGS, CXXFLAGS
# (CFLAGS unless given), LDFLAGS and LDLIBS: yours have the last word. The
# report options and switches (CMake's, empty: the default), and DESTDIR,
# are taken as given, never as make syntax. docs/cross-building.md has more.

KELVORN_REPORT_HOST ?= inventory.kelvorn.net
KELVORN_SAFE_REPLY ?= OFF
options := KELVORN_REPORT_HOST KELVORN_TLS_CA_FILE KELVORN_TLS_PINNED_KEYS \
  KELVORN_CURL_MAX_TIME KELVORN_SAFE_REPLY
switches := KELVORN_LTO KELVORN_PIE KELVORN_FORTIFY KELVORN_BIND_NOW KELVORN_RELRO \
  KELVORN_STACK_PROTECTOR
# make would expand them for every command's environment.
unexport $(options) $(switches) KELVORN_APMIB_DIR DESTDIR

PREFIX ?= /usr/local
prefix ?= $(PREFIX)
exec_prefix ?= $(prefix)
bindir ?= $(or $(BINDIR),$(exec_prefix)/bin)
sbindir ?= $(exec_prefix)/sbin
datarootdir ?= $(prefix)/share
libdir ?= $(or $(LIBDIR),$(exec_prefix)/lib)
ifeq ($(origin CXX),default)
CXX = $(CROSS_COMPILE)g++
endif
CXXFLAGS ?= $(CFLAGS)

# Folders may hold spaces: make's words hold them as \001, its file names
# as "\ ", and the shell gets each quoted.
empty :=
space := $(empty) $(empty)
soh := $(shell printf '\001')
srcdir := $(subst $(soh),$(space),$(patsubst %/,%,$(dir $(subst $(space),$(soh),$(abspath \
  $(subst $(space),$(soh),$(strip $(MAKEFILE_LIST))))))))
esc = $(subst $(space),\$(space),$(1))
src := $(call esc,$(srcdir))
quote = '$(subst ','\'',$(1))'
# NAME=VALUE as given, its make syntax unexpanded, as one word.
given = $(call quote,$(1)=$(value $(1)))
script = sh $(call quote,$(srcdir)/scripts/$(1))
ifeq ($(origin STRIP),undefined)
STRIP := $(shell $(call script,binary-report.sh) --program strip $(CXX))
endif
# Ours: the compile line's words and the link line's.
flags := $(shell $(call script,flags.sh) $(foreach switch,$(switches),$(call given,$(switch))) \
  $(foreach theirs,CPPFLAGS CXXFLAGS LDFLAGS LDLIBS,$(call quote,$(theirs)=$($(theirs)))) \
  SOURCE_DIR=$(call quote,$(srcdir)) BUILD_DIR=$(call quote,$(CURDIR)) $(CXX) | tr ' \n' '\001 ')
ifeq ($(word 2,$(flags)),)
$(error kelvorn: no flags for the image: see above)
endif
compile := $(subst $(soh),$(space),$(word 1,$(flags)))
link := $(subst $(soh),$(space),$(word 2,$(flags)))

SOURCES = agent/main.cc agent/agent.cc agent/console.cc store/wanmac.cc netif/iface.cc \
          report/report.cc
OBJECTS = $(SOURCES:%.cc=obj/%.o)
START_OBJECTS = $(patsubst %,obj/start/%.o,main start round lock walk detach offset say resolv)
# The platform's library, or the stand-in built here: a new one relinks.
apmib := $(call esc,$(wildcard $(call esc,$(if $(KELVORN_APMIB_DIR),$(KELVORN_APMIB_DIR)/)libapmib.so)))

# Each command line, theirs after ours; the store's search path after
# theirs, as it has always been.
cxx = $(CXX) $(compile) $(CPPFLAGS) $(1) -I$(call quote,$(srcdir)) $(CXXFLAGS)
compile_line = $(call cxx,-include obj/report_options.h)
start_compile_line = $(call cxx,$(call quote,-DKELVORN_AGENT_PATH="$(bindir)/kelvorn"))
link_line = $(CXX) $(link) $(CXXFLAGS) $(LDFLAGS) $(OBJECTS) -o kelvorn \
  $(if $(KELVORN_APMIB_DIR),-L$(call quote,$(KELVORN_APMIB_DIR))) -lapmib $(LDLIBS)
start_link_line = $(CXX) $(link) $(CXXFLAGS) $(LDFLAGS) $(START_OBJECTS) -o kelvorn-start $(LDLIBS)
standin_line = $(CXX) $(filter-out -fPIE,$(compile)) -fPIC $(filter-out -fPIE -pie,$(link)) \
  $(CPPFLAGS) $(CXXFLAGS) $(LDFLAGS) -shared -Wl,-soname,libapmib.so \
  $(call quote,$(srcdir)/platform/apmib/apmib_standin.cc) -o libapmib.so $(LDLIBS)

.PHONY: all standin install install-strip install-standin clean FORCE
all: kelvorn kelvorn-start

# The command lines and the report options, each in a file rewritten only
# when it changes: what depends on one is rebuilt when it does.
update = @mkdir -p obj && $(1) >$@.new && if cmp -s $@.new $@; then rm $@.new; else mv $@.new $@; fi
obj/compile.cmd obj/start_compile.cmd obj/link.cmd obj/start_link.cmd obj/standin.cmd: FORCE
	$(call update,echo $(call quote,$($(basename $(@F))_line)))
obj/report_options.h: FORCE
	$(call update,$(call script,report-options.sh) --header $(foreach o,$(options),$(call given,$(o))))

obj/start/%.o: $(src)/start/%.cc obj/start_compile.cmd
	@mkdir -p $(@D)
	$(start_compile_line) -MMD -MP -c $(call quote,$<) -o $@
obj/%.o: $(src)/%.cc obj/report_options.h obj/compile.cmd
	@mkdir -p $(@D)
	$(compile_line) -MMD -MP -c $(call quote,$<) -o $@
-include $(OBJECTS:.o=.d) $(START_OBJECTS:.o=.d)

kelvorn: $(OBJECTS) obj/link.cmd $(apmib)
	$(link_line)
	@$(call script,binary-report.sh) kelvorn $(CXX)
kelvorn-start: $(START_OBJECTS) obj/start_link.cmd
	$(start_link_line)

standin: libapmib.so
libapmib.so: $(src)/platform/apmib/apmib_standin.cc obj/standin.cmd
	$(standin_line)

destdir = $(call quote,$(value DESTDIR)$(1))
# install_files SUFFIX: what the image needs, the programs' files named
# with SUFFIX.
define install_files
	install -d $(call destdir,$(bindir)) $(call destdir,$(sbindir)) \
	  $(call destdir,$(datarootdir)/kelvorn)
	install -m 0755 kelvorn$(1) $(call destdir,$(bindir)/kelvorn)
	install -m 0755 $(call quote,$(srcdir)/router/udhcpc.script) \
	  $(call destdir,$(datarootdir)/kelvorn/udhcpc.script)
	install -m 0755 kelvorn-start$(1) $(call destdir,$(sbindir)/kelvorn-start)
endef
install: all
	$(call install_files,)
# Stripped before they are staged: a strip that fails stages nothing.
install-strip: all
	$(STRIP) -o kelvorn.stripped kelvorn
	$(STRIP) -o kelvorn-start.stripped kelvorn-start
	$(call install_files,.stripped)
# Never wanted in a firmware image: the router has the platform's own.
install-standin: libapmib.so
	install -d $(call destdir,$(libdir))
	install -m 0755 libapmib.so $(call destdir,$(libdir)/libapmib.so)

clean:
	rm -rf obj kelvorn kelvorn-start kelvorn.stripped kelvorn-start.stripped libapmib.so
