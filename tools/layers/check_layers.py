#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer it may not depend on.

The module is built in layers: each layer may include its own files and the
layers listed for it in LAYERS below, nothing else. The host stands apart and
shares only the records in interface/ with the module. Tests, benchmarks,
fuzz targets and tools may include anything.

Within host/ and procedure/ the folders stand in an order of their own
(HOST_ORDER, PROCEDURE_ORDER): a file may include its own folder's files and
those of the folders below it, and a folder the order does not name is
refused until it is given its place.

An include must resolve: to a file under the source root, to a file beside
the including one, or to a header the build generates from the grammars
(cmake/grammar.cmake) or from the message catalogue; one that resolves to nothing is reported too, as a
misspelt or stale include would otherwise pass unchecked.

No two folders may include each other, directly or through other folders:
the folders and their includes form a graph without cycles, so that each
folder can be read, built and tested on what stands below it. A cycle still
known is listed in KNOWN_FOLDER_CYCLES; any other, or a known one that grew
or went away, fails the check. The module's entry (module/entry.cpp and
module/image) and the procedure's step files (PROCEDURE_STEP_FILES) count
as folders of their own here, as they stand above the rest of their folder.

Usage: check_layers.py [SOURCE_ROOT]
Prints one line per forbidden or unresolved include and exits 1 when there is
any.
"""
import os
import re
import sys

# The optimiser's sub-layers from the ground up; "optimizer" in a layer's
# list allows all of them.
OPTIMIZER = ["optimizer-context", "optimizer-numerics", "optimizer-constraints", "optimizer-techniques",
             "optimizer-framework", "optimizer-entry"]

# Every layer with the layers it may include, from the ground up.
LAYERS = {
    "interface": [],
    "module-host": ["interface"],
    "kernels": ["interface", "module-host", "distributions"],
    "distributions": ["interface", "module-host"],
    # The descriptions of the variance processes (variance/processes/): data
    # that the names of the design, the tables and OUTEST read as well as
    # the variance passes, so they stand at the ground with nothing below.
    "variance-processes": [],
    "design": ["interface", "module-host", "kernels", "distributions", "variance-processes"],
    "diagnostics": ["interface", "module-host", "kernels", "distributions"],
    # The optimiser in sub-layers, each above the ones before it: the context
    # and its records, the numerical routines, the constraints and active
    # set, the techniques, and the framework that runs them (the monitor, the
    # tables, the options and the entry's services), and the entry the
    # estimation drivers call (a request in, an outcome out).
    "optimizer-context": ["interface", "module-host"],
    "optimizer-numerics": ["interface", "module-host", "kernels", "distributions", *OPTIMIZER[:1]],
    "optimizer-constraints": ["interface", "module-host", "kernels", "distributions", *OPTIMIZER[:2]],
    "optimizer-techniques": ["interface", "module-host", "kernels", "distributions", *OPTIMIZER[:3]],
    "optimizer-framework": ["interface", "module-host", "kernels", "distributions", *OPTIMIZER[:4]],
    "optimizer-entry": ["interface", "module-host", "kernels", "distributions", *OPTIMIZER[:5]],
    "tables": ["interface", "module-host", "kernels", "distributions", "design", "diagnostics",
               "variance-processes"],
    "estimation": ["interface", "module-host", "kernels", "distributions", "design", "diagnostics",
                   "optimizer", "tables", "variance-processes"],
    "variance": ["interface", "module-host", "kernels", "distributions", "design", "diagnostics",
                 "optimizer", "tables", "estimation", "variance-processes"],
    # The output data sets recompute what the fits leave (the conditional
    # variances of OUTPUT run the variance recursion once more), so they sit
    # above estimation and variance.
    "outputs": ["interface", "module-host", "kernels", "distributions", "design", "diagnostics", "tables",
                "estimation", "variance", "variance-processes"],
    "procedure": ["interface", "module-host", "kernels", "distributions", "design", "diagnostics",
                  "optimizer", "tables", "outputs", "estimation", "variance", "variance-processes"],
    "module-entry": ["interface", "module-host", "procedure"],
    "host": ["interface"],
}

# Folders whose files may include anything.
UNCHECKED = {"tests", "bench", "fuzz", "tools", "build", "scripts", "cmake", "examples"}

# Includes that still cross a layer the wrong way, each with the file that
# makes it. None is left, and the list stays empty: a call that runs against
# the table goes through a hook record that the procedure layer fills.
KNOWN_CROSSINGS = {}

# The host's folders from the ground up: a file may include its own folder's
# files and those of the folders before it. host/main.cpp stands above all.
HOST_ORDER = ["core", "datasets", "output", "parser", "extensions", "program"]

# Host includes that still go up the order, each with the file that makes
# it. None is left: where the core calls a routine of a folder above it (the
# services each folder installs, the data sets' step end, the statement and
# data set a message names, the extension loaders), it knows only a
# declaration in host/core. The list stays empty.
HOST_KNOWN_UPWARD = {}

# The procedure's folders from the ground up, on the same rule as the host's:
# a fit's record (the run state holds it by value; it stands in fit/ beside
# the routines that keep it, as a folder of its own below the run state);
# the run state's parts and the records beside them; keeping a fit; the
# grammar, messages, names
# and statements; the settings and model slots decoded from them; the rows
# of the models; the fits, their tables and data sets; the statement pass;
# the road of one model through its fit; the graphs drawn after it.
# Files directly in procedure/ stand with run_state/ (the run state and what
# it holds; TOP_FILES_STAND_WITH), but for the handler's files, which stand
# above all.
PROCEDURE_ORDER = ["fit/record", "run_state", "fit", "grammar", "messages", "model_names", "statements",
                   "settings", "model_slots", "model_decode", "model_data", "merlin", "restrictions", "outest",
                   "residual_series", "fit_report", "kestrel_fit", "ar_fit", "garch_fit", "model_tables",
                   "table_columns", "output_statement", "statement_pass", "estimation_road", "graphs"]
PROCEDURE_STEP_FILES = {"handler.cpp", "handler.h", "stages_not_built.cpp"}

# Procedure includes that still go up the order, each with the file that
# makes it. None is left, and the list stays empty: a routine that both a
# lower and a higher folder need lives in the lower one.
PROCEDURE_KNOWN_UPWARD = {}

# The top folders whose folders stand in an order, each with the name of its
# order, the order, the files directly in the top folder that stand above
# every folder (None: all of them; the others stand at the ground) and the
# upward includes still known.
FOLDER_ORDERS = {
    "host": ("HOST_ORDER", HOST_ORDER, None, HOST_KNOWN_UPWARD),
    "procedure": ("PROCEDURE_ORDER", PROCEDURE_ORDER, PROCEDURE_STEP_FILES, PROCEDURE_KNOWN_UPWARD),
}

# The folder whose place the files directly in a top folder share (the
# first of its order when not named): the procedure's top files are the run
# state and what it holds, which stand with run_state/, above the fit's
# record that the run state includes.
TOP_FILES_STAND_WITH = {"procedure": "run_state"}

# Folder cycles still left, each as the set of folders it joins. Every cycle
# found must be one of these exactly; one that is no longer found must be
# taken off, so the list only shrinks. None is left, and the list stays
# empty: a declaration two folders need both ways lives in the lower one.
KNOWN_FOLDER_CYCLES = []

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')

def allowed_layers(layer):
    """The layers a layer may include, with "optimizer" standing for all of
    the optimiser's sub-layers."""
    allowed = []
    for name in LAYERS[layer]:
        allowed.extend(OPTIMIZER if name == "optimizer" else [name])
    return allowed

def layer_of(path):
    """The layer a repository-relative path belongs to, or None."""
    parts = path.split("/")
    top = parts[0]
    if top == "module":
        if len(parts) > 1 and parts[1] in ("entry.cpp", "image"):
            return "module-entry"
        return "module-host"
    if top == "optimizer":
        layer = f"optimizer-{parts[1]}" if len(parts) > 2 else None
        return layer if layer in LAYERS else None
    # A process's description (its header) stands at the ground; its
    # recursion (its source file) reads the passes' records, as variance/ does.
    if top == "variance" and len(parts) > 2 and parts[1] == "processes":
        return "variance" if path.endswith((".c", ".cpp")) else "variance-processes"
    if top in LAYERS:
        return top
    return None

def folder_place(path):
    """(top, rank) of a file under a top folder of FOLDER_ORDERS: the place
    of its folder in the order, len(order) for a file directly in the top
    folder that stands above every folder, the place of TOP_FILES_STAND_WITH
    (or 0) for the other files directly in it, -1 for a folder the order
    does not name; None elsewhere."""
    parts = path.split("/")
    if parts[0] not in FOLDER_ORDERS:
        return None
    _, order, top_files, _ = FOLDER_ORDERS[parts[0]]
    if len(parts) == 2:
        ground = order.index(TOP_FILES_STAND_WITH[parts[0]]) if parts[0] in TOP_FILES_STAND_WITH else 0
        return parts[0], len(order) if top_files is None or parts[1] in top_files else ground
    # A subfolder the order names (as "fit/record") has a place of its own,
    # apart from its parent folder's.
    folder = f"{parts[1]}/{parts[2]}" if len(parts) > 3 and f"{parts[1]}/{parts[2]}" in order else parts[1]
    return parts[0], order.index(folder) if folder in order else -1

def place_name(top, rank):
    """A place of folder_place as the folder it stands for."""
    order = FOLDER_ORDERS[top][1]
    return f"{top} (top files)" if rank == len(order) else f"{top}/{order[rank]}"

def folder_node(path):
    """The folder a repository-relative path counts in for the cycle check:
    its directory, but for the module's entry, the procedure's step files
    and the variance processes' recursions (their .cpp files, which read
    the passes' records), which stand above the rest of their directory."""
    if layer_of(path) == "module-entry":
        return "module (entry)"
    directory, name = os.path.split(path)
    if directory == "variance/processes" and name.endswith((".c", ".cpp")):
        return "variance/processes (recursions)"
    if directory == "procedure" and name in PROCEDURE_STEP_FILES:
        return "procedure (step files)"
    return directory

def folder_cycles(edges):
    """The sets of two or more folders that reach each other through the
    include edges {(from, to): first include}, by Tarjan's strongly
    connected components (iterative, so that deep trees do not recurse)."""
    graph = {}
    for source, target in edges:
        graph.setdefault(source, set()).add(target)
        graph.setdefault(target, set())
    index, low, stack, on_stack, components = {}, {}, [], set(), []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, successors = work[-1]
            advanced = False
            for successor in successors:
                if successor not in index:
                    index[successor] = low[successor] = counter
                    counter += 1
                    stack.append(successor)
                    on_stack.add(successor)
                    work.append((successor, iter(sorted(graph[successor]))))
                    advanced = True
                    break
                if successor in on_stack:
                    low[node] = min(low[node], index[successor])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = set()
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.add(member)
                    if member == node:
                        break
                if len(component) > 1:
                    components.append(frozenset(component))
    return components

def cycle_findings(edges):
    """One line per folder cycle not in KNOWN_FOLDER_CYCLES, naming an
    include of each edge in it, and one per known cycle no longer found
    among folders that are there."""
    findings = []
    known = [frozenset(cycle) for cycle in KNOWN_FOLDER_CYCLES]
    found = folder_cycles(edges)
    for component in sorted(found, key=sorted):
        if component in known:
            continue
        crossing = [f"{edges[(a, b)]}" for a in sorted(component) for b in sorted(component) if (a, b) in edges]
        findings.append(f"folder cycle between {', '.join(sorted(component))}: " + "; ".join(crossing))
    folders = {folder for edge in edges for folder in edge}
    for cycle in known:
        # A tree without these folders (the small trees of the check's own
        # tests) says nothing about the cycle.
        if cycle not in found and cycle & folders:
            findings.append(f"no folder cycle between {', '.join(sorted(cycle))} any longer; "
                            "take it off KNOWN_FOLDER_CYCLES")
    return findings

def generated_headers(root):
    """Headers the build writes from each procedure/grammar/NAME.grammar:
    its parser tables and the enums of its option names."""
    headers = set()
    grammar_dir = os.path.join(root, "procedure", "grammar")
    if os.path.isdir(grammar_dir):
        for name in os.listdir(grammar_dir):
            if name.endswith(".grammar"):
                base = name[: -len(".grammar")]
                headers.add(f"procedure/grammar/{base}_tables.h")
                headers.add(f"interface/{base}_options.h")
    # The message identifiers, from the host's catalogue (cmake/messages.cmake).
    headers.add("module/host/catalogue_messages.h")
    return headers

def resolve(root, path, target, generated):
    """The repository-relative path an include names, or None."""
    if os.path.exists(os.path.join(root, target)) or target in generated:
        return target
    beside = os.path.normpath(os.path.join(os.path.dirname(path), target))
    if os.path.exists(os.path.join(root, beside)):
        return beside
    return None

def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../.."))
    generated = generated_headers(root)
    crossings = []
    unknown_tops = set()
    known_seen = set()
    unplaced = set()
    folder_edges = {}
    for top in sorted(os.listdir(root)):
        if top.startswith((".", "build")) or top in UNCHECKED or not os.path.isdir(os.path.join(root, top)):
            continue
        for directory, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.relpath(os.path.join(directory, name), root)
                source_layer = layer_of(path)
                if source_layer is None:
                    unknown_tops.add(top)
                    continue
                place = folder_place(path)
                if place is not None and place[1] == -1:
                    unplaced.add((place[0], path.split("/")[1]))
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
                    for number, line in enumerate(source, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        target = resolve(root, path, match.group(1), generated)
                        if target is None:
                            crossings.append(f"{path}:{number}: cannot resolve include \"{match.group(1)}\"")
                            continue
                        edge = (folder_node(path), folder_node(target))
                        if edge[0] != edge[1]:
                            folder_edges.setdefault(edge, f"{path}:{number} includes {target}")
                        target_layer = layer_of(target)
                        source_place, target_place = folder_place(path), folder_place(target)
                        if source_place is not None and target_place is not None and source_place[1] != -1 and \
                                source_place[0] == target_place[0] and target_place[1] > source_place[1]:
                            if target in FOLDER_ORDERS[source_place[0]][3].get(path, ()):
                                known_seen.add((path, target))
                            else:
                                crossings.append(f"{path}:{number}: {place_name(*source_place)} may not include "
                                                 f"{target} ({place_name(*target_place)} is above it)")
                            continue
                        if target_layer is None or target_layer == source_layer:
                            continue
                        if target_layer in allowed_layers(source_layer):
                            continue
                        if target in KNOWN_CROSSINGS.get(path, ()):
                            known_seen.add((path, target))
                            continue
                        crossings.append(f"{path}:{number}: {source_layer} may not include {target} ({target_layer})")
    for top, (order_name, _, _, known) in sorted(FOLDER_ORDERS.items()):
        for path, targets in sorted(known.items()):
            for target in sorted(targets):
                if (path, target) not in known_seen:
                    crossings.append(f"{path}: no longer includes {target}; take it off {top.upper()}_KNOWN_UPWARD")
    for top, folder in sorted(unplaced):
        crossings.append(f"{top}/{folder}/: a folder with sources that has no place in {FOLDER_ORDERS[top][0]}")
    for path, targets in sorted(KNOWN_CROSSINGS.items()):
        for target in targets:
            if (path, target) not in known_seen:
                crossings.append(f"{path}: no longer includes {target}; take it off KNOWN_CROSSINGS")
    crossings.extend(cycle_findings(folder_edges))
    for top in sorted(unknown_tops):
        crossings.append(f"{top}/: a folder with sources that has no place in the layer table")
    for line in crossings:
        print(line)
    if crossings:
        print(f"{len(crossings)} include(s) break the layers (see tools/layers/check_layers.py)")
        return 1
    print("layers: every include keeps to the layer table; no folder cycle but the "
          f"{len(KNOWN_FOLDER_CYCLES)} known")
    return 0

if __name__ == "__main__":
    sys.exit(main())
