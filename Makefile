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
# runs in, writing nothing into the sources; `make clean` runs no compiler.
# Ours, from scripts/flags.sh as CMake's, come first on every command line,
# then CPPFLAGS, CXXFLAGS (CFLAGS unless given), LDFLAGS and LDLIBS: yours
# have the last word. The report options and switches (CMake's, empty: the
# default), and DESTDIR, are taken as given, never as make syntax.
# docs/cross-building.md has more.

# This file's path, before anything else is read: MAKEFILE_LIST's last
# word, and where the path holds spaces the words before it that make it a
# file; makefiles that include this one, or MAKEFILES, come first.
kelvorn_makefiles := $(MAKEFILE_LIST)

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
esc = $(subst $(space),\$(space),$(1))
butlast = $(wordlist 2,$(words $(1)),x $(1))
# this WORDS,PATH: PATH where it is a file, else WORDS' last and PATH.
this = $(if $(or $(wildcard $(call esc,$(2))),$(if $(1),,none)),$(2),$(call this,$(call butlast,$(1)),$(lastword $(1)) $(2)))
this_makefile := $(call this,$(call butlast,$(kelvorn_makefiles)),$(lastword $(kelvorn_makefiles)))
srcdir := $(subst $(soh),$(space),$(patsubst %/,%,$(dir $(subst $(space),$(soh),$(abspath \
  $(subst $(space),$(soh),$(this_makefile)))))))
src := $(call esc,$(srcdir))
quote = '$(subst ','\'',$(1))'
# NAME=VALUE as given, its make syntax unexpanded, as one word.
given = $(call quote,$(1)=$(value $(1)))
script = sh $(call quote,$(srcdir)/scripts/$(1))
# What this make is to make: clean alone asks the toolchain nothing.
making := $(filter-out clean,$(or $(MAKECMDGOALS),all))
# Ours: the compile line's words and the link line's, asked of the toolchain
# once for each compiler, flags and switches (kept in obj/flags), so that
# what it leaves out is said once. Without them nothing is made (below),
# but make -n still shows what would be.
ifneq ($(making),)
flags := $(shell $(call script,flags.sh) --keep obj/flags $(foreach switch,$(switches),$(call given,$(switch))) \
  $(foreach theirs,CPPFLAGS CXXFLAGS LDFLAGS LDLIBS,$(call quote,$(theirs)=$($(theirs)))) \
  SOURCE_DIR=$(call quote,$(srcdir)) BUILD_DIR=$(call quote,$(CURDIR)) $(CXX) | tr ' \n' '\001 ')
endif
compile := $(subst $(soh),$(space),$(word 1,$(flags)))
link := $(subst $(soh),$(space),$(word 2,$(flags)))

SOURCES = agent/main.cc agent/agent.cc agent/console.cc store/wanmac.cc netif/iface.cc \
          report/report.cc
OBJECTS = $(SOURCES:%.cc=obj/%.o)
START_OBJECTS = $(patsubst %,obj/start/%.o,main start lock walk detach offset say resolv)
# The platform's library, or else the stand-in made here (make standin),
# its folder searched after theirs: a new one relinks.
ifneq ($(KELVORN_APMIB_DIR),)
apmib := $(call esc,$(wildcard $(call esc,$(KELVORN_APMIB_DIR)/libapmib.so)))
apmib_dir := -L$(call quote,$(KELVORN_APMIB_DIR))
else ifneq ($(wildcard libapmib.so)$(filter standin libapmib.so install-standin,$(MAKECMDGOALS)),)
apmib := libapmib.so
apmib_dir := -L.
endif

# Each command line, theirs after ours; the store's search path after
# theirs, as it has always been.
cxx = $(CXX) $(compile) $(CPPFLAGS) $(1) -I$(call quote,$(srcdir)) $(CXXFLAGS)
compile_line = $(call cxx,-include obj/report_options.h)
start_compile_line = $(call cxx,$(call quote,-DKELVORN_AGENT_PATH="$(bindir)/kelvorn"))
link_line = $(CXX) $(link) $(CXXFLAGS) $(LDFLAGS) $(OBJECTS) -o kelvorn $(apmib_dir) -lapmib $(LDLIBS)
start_link_line = $(CXX) $(link) $(CXXFLAGS) $(LDFLAGS) $(START_OBJECTS) obj/netif/iface.o -o kelvorn-start \
  $(LDLIBS)
standin_line = $(CXX) $(filter-out -fPIE,$(compile)) -fPIC $(filter-out -fPIE -pie,$(link)) \
  $(CPPFLAGS) $(CXXFLAGS) $(LDFLAGS) -shared -Wl,-soname,libapmib.so \
  $(call quote,$(srcdir)/platform/apmib/apmib_standin.cc) -o libapmib.so $(LDLIBS)

.PHONY: all standin install install-strip install-standin clean FORCE
all: kelvorn kelvorn-start

# The command lines and the report options, each in a file rewritten only
# when it changes: what depends on one is rebuilt when it does. Each is
# remade only when it would change, so that make -q can say all is made.
cmds := compile start_compile link start_link standin
options_header = $(call script,report-options.sh) --header $(foreach o,$(options),$(call given,$(o)))
stale = $(if $(making),$(shell { $(1) || echo failed; } 2>/dev/null | cmp -s - $(2) || echo FORCE))
$(foreach cmd,$(cmds),$(eval obj/$(cmd).cmd: $(call stale,echo $(call quote,$($(cmd)_line)),obj/$(cmd).cmd)))
update = @mkdir -p obj && $(1) >$@.new && if cmp -s $@.new $@; then rm $@.new; else mv $@.new $@; fi
$(cmds:%=obj/%.cmd):
	@$(if $(word 2,$(flags)),,echo 'kelvorn: no flags for the image: see above' >&2; exit 1)
	$(call update,echo $(call quote,$($(basename $(@F))_line)))
obj/report_options.h: $(call stale,$(options_header),obj/report_options.h)
	$(call update,$(options_header))

# Each object from its source by a rule of its own: make 3.81 finds no
# pattern rule whose source's path holds a space.
define object
$(1): $(src)/$(patsubst obj/%.o,%.cc,$(1)) $(2)
	@mkdir -p $$(@D)
	$$($(3)) -MMD -MP -c $$(call quote,$$<) -o $$@
endef
$(foreach o,$(OBJECTS),$(eval $(call object,$(o),obj/report_options.h obj/compile.cmd,compile_line)))
$(foreach o,$(START_OBJECTS),$(eval $(call object,$(o),obj/start_compile.cmd,start_compile_line)))
-include $(OBJECTS:.o=.d) $(START_OBJECTS:.o=.d)

kelvorn: $(OBJECTS) obj/link.cmd $(apmib)
	$(link_line)
	@$(call script,binary-report.sh) kelvorn $(CXX)
kelvorn-start: $(START_OBJECTS) obj/netif/iface.o obj/start_link.cmd
	$(start_link_line)

standin: libapmib.so
libapmib.so: $(src)/platform/apmib/apmib_standin.cc obj/standin.cmd
	$(standin_line)

destdir = $(call quote,$(value DESTDIR)$(1))
# install_files SUFFIX: what the image needs, the programs' files named
# with SUFFIX; the hook naming the start where it is installed.
define install_files
	install -d $(call destdir,$(bindir)) $(call destdir,$(sbindir)) \
	  $(call destdir,$(datarootdir)/kelvorn)
	install -m 0755 kelvorn$(1) $(call destdir,$(bindir)/kelvorn)
	P=$(call quote,$(call quote,$(sbindir)/kelvorn-start)) awk \
	  '/^start=/ { $$0 = "start=" ENVIRON["P"] } 1' $(call quote,$(srcdir)/router/udhcpc.script) \
	  >$(call destdir,$(datarootdir)/kelvorn/udhcpc.script)
	chmod 0755 $(call destdir,$(datarootdir)/kelvorn/udhcpc.script)
	install -m 0755 kelvorn-start$(1) $(call destdir,$(sbindir)/kelvorn-start)
endef
install: all
	$(call install_files,)
# Stripped before they are staged: a strip that fails stages nothing. STRIP
# where given, else CROSS_COMPILE's (a launcher before it is no prefix),
# else the one the compiler names (binary-report.sh: past a launcher too).
strip = $(if $(STRIP),$(STRIP),$(if $(CROSS_COMPILE),$(call quote,$(lastword \
  $(CROSS_COMPILE))strip),"$$($(call script,binary-report.sh) --program strip $(CXX))"))
install-strip: all
	$(strip) -o kelvorn.stripped kelvorn
	$(strip) -o kelvorn-start.stripped kelvorn-start
	$(call install_files,.stripped)
# Never wanted in a firmware image: the router has the platform's own.
install-standin: libapmib.so
	install -d $(call destdir,$(libdir))
	install -m 0755 libapmib.so $(call destdir,$(libdir)/libapmib.so)

clean:
	rm -rf obj kelvorn kelvorn-start kelvorn.stripped kelvorn-start.stripped libapmib.so
