#!/usr/bin/env python3
"""The functions of the page's module that can be on the stack when the host sleeps.

The page sleeps in the browser's event loop from deep inside the program (the host's idle hook,
called from the machine's key and mouse polls): Asyncify unwinds every function between the
module's entry and that sleep and rewinds them on the next input. Instrumenting a function costs
code and time, and Asyncify's own analysis must assume that any indirect call can reach the
sleep: the program's mode handlers, the run's entry and the machine's hooks are indirect calls,
but so is every virtual call, std::function and exception landing pad of the module, so it
instruments about half of it.

This reads the module as linked without Asyncify (the text wasm-dis prints, with function
names) and finds the same set with the call's type taken into account: a function is on the
list when it calls the sleep import, or calls a listed function directly, or makes an indirect
call (call_indirect, or emscripten's invoke_* for a call that may throw) of a type that some
listed function in the table has. Functions the module only reaches through other types cannot
be reached that way: the list is complete for the module it was read from, and it is read from
the same objects at every link. One human-readable name a line (or a pattern, below), for
emcc's -sASYNCIFY_ONLY=@FILE.
The imports that sleep are the host's own and those of emscripten's runtime that may (fsync on
the browser's storage waits for IndexedDB): emscripten's own list of them, with * wildcards.

    asyncify_list.py MODULE.wat SLEEP_IMPORT... > LIST
"""
import fnmatch
import re
import sys

LETTER = {"i32": "i", "i64": "j", "f32": "f", "f64": "d"}


def sig_of(params, results):
    return (results and LETTER[results[0]] or "v") + "".join(LETTER[p] for p in params)


def type_sig(name):
    # binaryen's type names: $i32_i32_=>_none, $none_=>_i32
    left, right = name.split("_=>_")
    params = [] if left == "none" else left.split("_")
    results = [] if right == "none" else right.split("_")
    return sig_of(params, results)


def unescape(name):
    return re.sub(r"\\([0-9a-f]{2})", lambda m: chr(int(m.group(1), 16)), name)


def main():
    wat_path, sleeps = sys.argv[1], set(sys.argv[2:])
    func_re = re.compile(r"^ \(func \$(\S+)(.*)$")
    import_re = re.compile(r'^ \(import "[^"]*" "[^"]*" \(func \$(\S+)')
    calls, indirect, sig, table = {}, {}, {}, set()
    current = None
    with open(wat_path, encoding="utf-8") as wat:
        for line in wat:
            m = func_re.match(line)
            if m:
                current = m.group(1)
                rest = m.group(2)
                params = re.findall(r"\(param \$\S+ (\w+)\)", rest)
                results = re.findall(r"\(result (\w+)\)", rest)
                sig[current] = sig_of(params, results)
                calls[current], indirect[current] = set(), set()
                continue
            if line.startswith(" (elem"):
                table.update(re.findall(r"\$(\S+?)(?=[ )])", line.split(")", 1)[1]))
                current = None
                continue
            if import_re.match(line) or (line.startswith(" (") and not line.startswith("  ")):
                current = None
                continue
            if current is None:
                continue
            # A name ends at a space or at the parenthesis that closes a call with no operands
            # (wasm-dis writes parentheses within names as \28 and \29).
            for callee in re.findall(r"\((?:return_)?call \$([^\s)]+)", line):
                if callee.startswith("invoke_"):
                    indirect[current].add(callee[len("invoke_"):])
                else:
                    calls[current].add(callee)
            for t in re.findall(r"\((?:return_)?call_indirect (?:\$\S+ )?\(type \$(\S+?)\)", line):
                indirect[current].add(type_sig(t))
    # The runtime libraries (libc, libc++, the C++ ABI) call back into the program only through
    # the new handler, std::function, atexit and the exception runtime, and nothing of the
    # program's or the hosts' that waits is reached that way: their indirect calls are left out.
    # A function of ours is one whose name, before its parameters, names one of our namespaces or
    # an export of the page (extern "C", no parameters in the name).
    ours = re.compile(r"^[^(]*\b(editor|pc98|host|picture|\\28anonymous\\20namespace\\29)::|^(main|web_\w+)$")
    for f in indirect:
        if not ours.search(f):
            indirect[f] = set()
    sleeping = {c for callees in calls.values() for c in callees
                if any(fnmatch.fnmatchcase(c, s) for s in sleeps)}
    listed = {f for f, callees in calls.items() if callees & sleeping}
    if not listed:
        sys.exit(f"asyncify_list: no function calls {' or '.join(sorted(sleeps))}")
    while True:
        reached = {sig[f] for f in listed if f in table}
        more = {f for f in calls if f not in listed and
                (calls[f] & listed or indirect[f] & reached)}
        if not more:
            break
        listed |= more
    # Functions that share a name (a class's two destructors, the compiler's
    # __cxx_global_array_dtor of each file) are told apart by a suffix, NAME.1, NAME.2, ..., as
    # binaryen reads the module; but emcc reads each '.' (and '#', '?') of the list as a space
    # ('&', ','), and no such suffix would be found. Such a name is listed as what comes before
    # that character and a '*', a pattern Asyncify matches against every name that begins so: all
    # the functions of that name, which costs a few bytes, never a sleep, and holds however the
    # final link numbers them. (The star goes last: binaryen's matcher fails on a pattern whose
    # text before a star is a whole name.)
    names = set()
    for f in listed:
        name = unescape(f)
        cut = re.search(r"[.#?]", name)
        if cut:
            name = name[:cut.start()] + "*"
            if name.count("(") != name.count(")"):
                sys.exit(f"asyncify_list: {unescape(f)} cannot be listed: emcc would read it as "
                         f"another name")
        names.add(name)
    for name in sorted(names):
        print(name)


main()
