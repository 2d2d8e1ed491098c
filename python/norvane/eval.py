# SPDX-License-Identifier: Apache-2.0
"""norvane-eval: exact, PQ and NVQ search with norvane beside FAISS.

For each index it measures recall@1 and recall@10 against exact search,
bytes per stored vector, build time, and queries per second three ways: one
query per call on one thread, all queries in one call on one thread, and
all queries in one call on every processor (--threads). It writes the table
as Markdown and a recall-against-bytes and QPS figure as PNG.

    norvane-eval                         Fashion-MNIST (Debian's dataset-fashion-mnist)
    norvane-eval base.fvecs queries.npy  your vectors (.fvecs or .npy)
    norvane-eval base.npy                the last --queries rows become the queries
    norvane-eval --quick                 a subset, for a first look

PQ codebooks (M subspaces, 256 centroids each) are trained once by FAISS's
k-means and then used by both libraries (norvane.IndexPQ.set_codebooks), so
the PQ rows differ only in encoding and scoring. norvane.IndexNVQ fits
per-vector parameters on add. Recall counts a returned neighbour as correct
when its exact distance is within the exact k-th nearest distance, so ties
at the k-th place do not count against a method.
"""

import argparse
import os
import platform
import sys
import time

import numpy as np

import norvane as nv
from norvane import datasets

K = 10
PQ_CLUSTERS = 256


def parse_args(argv):
    parser = argparse.ArgumentParser(
        prog="norvane-eval", description=__doc__.split("\n\n")[0],
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog="Without files: Fashion-MNIST, its 60000 training images as the base "
               "and its test images as queries.")
    parser.add_argument("files", nargs="*", metavar="FILE",
                        help="base vectors, then optionally queries (.fvecs or .npy)")
    parser.add_argument("--quick", action="store_true",
                        help="5000 base vectors, 100 queries, a 5000-vector training sample")
    parser.add_argument("--queries", type=int, default=None,
                        help="number of queries (default 1000, --quick 100)")
    parser.add_argument("--base-limit", type=int, default=None,
                        help="use only the first N base vectors")
    parser.add_argument("--train-size", type=int, default=None,
                        help="vectors the PQ k-means trains on (default 20000, --quick 5000)")
    parser.add_argument("--pq-m", default="16,49,98",
                        help="PQ subspace counts, comma-separated (default 16,49,98)")
    parser.add_argument("--out", default="norvane-eval",
                        help="directory for eval.md and eval.png (default ./norvane-eval)")
    parser.add_argument("--threads", type=int, default=None,
                        help="threads of the multi-threaded rows (default: every processor "
                             "this process may use)")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args(argv)
    if len(args.files) > 2:
        parser.error("expected at most two files: base, then queries")
    args.queries = args.queries or (100 if args.quick else 1000)
    args.train_size = args.train_size or (5000 if args.quick else 20000)
    if args.quick and args.base_limit is None:
        args.base_limit = 5000
    try:
        args.pq_m = [int(m) for m in args.pq_m.split(",") if m]
    except ValueError:
        parser.error("--pq-m: expected integers separated by commas")
    args.threads = args.threads or nv.index._native.available_processors()
    if min([args.queries, args.train_size, args.threads] + args.pq_m) < 1:
        parser.error("counts must be positive")
    return args


# ---- Data --------------------------------------------------------------------

def load_vectors(args):
    """(name, base, queries) as C-ordered float32 matrices."""
    if not args.files:
        base, queries = datasets.fashion_mnist()
        name = "Fashion-MNIST"
    else:
        base = datasets.read_vectors(args.files[0])
        name = os.path.basename(args.files[0])
        if len(args.files) == 2:
            queries = datasets.read_vectors(args.files[1])
            name += " / " + os.path.basename(args.files[1])
        else:
            if base.shape[0] <= args.queries:
                raise SystemExit("%s: %d vectors leave none for the base after %d queries"
                                 % (args.files[0], base.shape[0], args.queries))
            base, queries = base[:-args.queries], base[-args.queries:]
    if queries.shape[1] != base.shape[1]:
        raise SystemExit("queries have %d dimensions, the base %d"
                         % (queries.shape[1], base.shape[1]))
    if args.base_limit:
        base = base[:args.base_limit]
    if base.shape[0] < K:
        raise SystemExit("the base needs at least %d vectors, has %d" % (K, base.shape[0]))
    queries = queries[:args.queries]
    return name, np.ascontiguousarray(base), np.ascontiguousarray(queries)


def progress(iterable=None, **kwargs):
    from tqdm import tqdm
    # Off when stderr is not a terminal, so logs get the table and no bars.
    return tqdm(iterable, file=sys.stderr, leave=False, dynamic_ncols=True, disable=None,
                **kwargs)


class GroundTruth:
    """Exact squared distances in float64, for the k-th nearest of each query."""

    def __init__(self, base, queries, k=K, chunk=256):
        self.base = base
        self.queries = queries
        base64 = base.astype(np.float64)
        base_norms = np.einsum("ij,ij->i", base64, base64)
        self.kth = np.empty((queries.shape[0], k))
        for start in progress(range(0, queries.shape[0], chunk), desc="exact neighbours"):
            q = queries[start:start + chunk].astype(np.float64)
            distances = base_norms[None, :] - 2.0 * (q @ base64.T) + np.einsum("ij,ij->i", q, q)[:, None]
            nearest = np.partition(distances, k - 1, axis=1)[:, :k]
            self.kth[start:start + chunk] = np.sort(nearest, axis=1)

    def recall(self, ids, k):
        """Fraction of the first k returned ids within the exact k-th distance."""
        found = 0
        for qi, returned in enumerate(ids[:, :k]):
            returned = returned[returned >= 0]
            exact = np.sum((self.base[returned].astype(np.float64) - self.queries[qi]) ** 2, axis=1)
            limit = self.kth[qi, k - 1]
            found += np.count_nonzero(exact <= limit + 1e-9 * max(limit, 1.0))
        return found / (ids.shape[0] * k)


# ---- Methods -----------------------------------------------------------------

ONE_BY_ONE = "one query per call"
BATCHED = "batched"


class Result:
    """One row: a method and library, how the queries were searched (one
    per call or all in one call) and on how many threads."""

    def __init__(self, method, library, bytes_per_vector, build_seconds, ids, qps, mode,
                 threads):
        self.method, self.library = method, library
        self.bytes_per_vector, self.build_seconds = bytes_per_vector, build_seconds
        self.ids, self.qps, self.mode, self.threads = ids, qps, mode, threads
        self.recall1 = self.recall10 = None

    @property
    def label(self):
        return "%s %s, %s, %d thread%s" % (self.library, self.method, self.mode, self.threads,
                                          "" if self.threads == 1 else "s")


def timed(function, *args):
    start = time.perf_counter()
    value = function(*args)
    return value, time.perf_counter() - start


def search_each(search_one, queries, desc):
    """Every query on its own, as a service would answer it; (ids, QPS)."""
    ids = np.empty((queries.shape[0], K), dtype=np.int64)
    elapsed = 0.0
    with progress(total=queries.shape[0], desc=desc) as bar:
        for i, query in enumerate(queries):
            start = time.perf_counter()
            ids[i] = search_one(query)
            elapsed += time.perf_counter() - start
            bar.update()
    return ids, queries.shape[0] / elapsed


class Threads:
    """Every thread pool a timing may use (FAISS's OpenMP, every BLAS) set
    to one count for the duration."""

    def __init__(self, faiss, count):
        self.faiss, self.count = faiss, count

    def __enter__(self):
        from threadpoolctl import threadpool_limits
        self.faiss.omp_set_num_threads(self.count)
        self.limits = threadpool_limits(limits=self.count)
        return self

    def __exit__(self, *exc):
        self.limits.unregister()
        self.faiss.omp_set_num_threads(1)


def search_rows(faiss, method, library, bytes_per_vector, build, search, queries, threads):
    """The rows of one index: one query per call and batched on one thread,
    batched on ``threads`` threads. ``search(x, threads)`` returns (D, I)."""
    name = "%s %s" % (library, method)
    with Threads(faiss, 1):
        ids, qps = search_each(lambda q: search(q[None], 1)[1][0], queries, name)
    rows = [Result(method, library, bytes_per_vector, build, ids, qps, ONE_BY_ONE, 1)]
    for count in sorted({1, threads}):
        with Threads(faiss, count):
            (_, ids), seconds = timed(search, queries, count)
        rows.append(Result(method, library, bytes_per_vector, build, ids,
                           queries.shape[0] / seconds, BATCHED, count))
    return rows


def faiss_search(faiss, index):
    # FAISS's threads are set around the call (see Threads).
    return lambda x, threads: index.search(x, K)


def norvane_exact(faiss, base, queries, threads):
    index, build = timed(nv.IndexFlat.from_array, base)
    return search_rows(faiss, "exact", "norvane IndexFlat", 4 * base.shape[1], build,
                       lambda x, t: index.search(x, K, threads=t), queries, threads)


def faiss_flat(faiss, base, queries, threads):
    index = faiss.IndexFlatL2(base.shape[1])
    _, build = timed(index.add, base)
    return search_rows(faiss, "exact", "FAISS IndexFlatL2", 4 * base.shape[1], build,
                       faiss_search(faiss, index), queries, threads)


def train_codebooks(faiss, sample, m):
    """(m, 256, dim / m) float32 centroids from FAISS's k-means."""
    quantizer = faiss.ProductQuantizer(sample.shape[1], m, 8)
    # A small sample (--quick) is a choice here, not a mistake to warn about.
    quantizer.cp.min_points_per_centroid = min(39, sample.shape[0] // PQ_CLUSTERS)
    with progress(total=1, desc="PQ M=%d: k-means on %d vectors" % (m, sample.shape[0])) as bar:
        quantizer.train(sample)
        bar.update()
    centroids = faiss.vector_to_array(quantizer.centroids)
    return centroids.reshape(m, PQ_CLUSTERS, sample.shape[1] // m)


def norvane_pq(faiss, codebooks, train_seconds, base, queries, threads):
    m = codebooks.shape[0]
    index = nv.IndexPQ(base.shape[1], m)
    index.set_codebooks(codebooks)
    _, encode = timed(index.add, base)
    return search_rows(faiss, "PQ M=%d" % m, "norvane IndexPQ", m, train_seconds + encode,
                       lambda x, t: index.search(x, K, threads=t), queries, threads)


def faiss_pq(faiss, codebooks, train_seconds, base, queries, threads):
    m = codebooks.shape[0]
    index = faiss.IndexPQ(base.shape[1], m, 8)
    faiss.copy_array_to_vector(codebooks.ravel(), index.pq.centroids)
    index.is_trained = True
    _, encode = timed(index.add, base)
    return search_rows(faiss, "PQ M=%d" % m, "FAISS IndexPQ", m, train_seconds + encode,
                       faiss_search(faiss, index), queries, threads)


def norvane_nvq(faiss, base, queries, threads):
    index = nv.IndexNVQ(base.shape[1])
    with progress(total=1, desc="norvane NVQ: fit and encode") as bar:
        _, seconds = timed(index.add, base)
        bar.update()
    # One byte per element plus the four float32 parameters of the vector.
    return search_rows(faiss, "NVQ 8-bit", "norvane IndexNVQ", base.shape[1] + 16, seconds,
                       lambda x, t: index.search(x, K, threads=t), queries, threads)


def faiss_sq8(faiss, base, queries, threads):
    index = faiss.IndexScalarQuantizer(base.shape[1], faiss.ScalarQuantizer.QT_8bit)

    def build():
        index.train(base)
        index.add(base)
    with progress(total=1, desc="FAISS SQ8: train and add") as bar:
        _, seconds = timed(build)
        bar.update()
    return search_rows(faiss, "SQ 8-bit", "FAISS IndexScalarQuantizer", index.code_size,
                       seconds, faiss_search(faiss, index), queries, threads)


# ---- Report ------------------------------------------------------------------

def processor_name():
    """The model name, with family and model numbers: a virtual machine's
    name ("AMD EPYC") alone does not tell the generation."""
    fields = {}
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                key, _, value = line.partition(":")
                if not line.strip():
                    break
                fields.setdefault(key.strip(), value.strip())
    except OSError:
        pass
    name = fields.get("model name") or platform.processor() or "unknown processor"
    if "cpu family" in fields and "model" in fields:
        name += " (family %s, model %s)" % (fields["cpu family"], fields["model"])
    return name


def markdown(results, meta):
    lines = [
        "Dataset: %(dataset)s, %(base)d base vectors of %(dim)d dimensions, %(queries)d queries, "
        "k = %(k)d (squared L2). Processor: %(cpu)s, norvane kernel level `%(isa)s`. Builds "
        "(training, encoding) on one thread; each search row on the threads it names, FAISS's "
        "OpenMP and BLAS set to the same count. norvane %(version)s, FAISS %(faiss)s, numpy "
        "%(numpy)s. Higher is better for recall and QPS." % meta,
        "",
        "| method | library | search | threads | bytes/vector | build s | recall@1 | recall@10 "
        "| QPS |",
        "|---|---|---|---:|---:|---:|---:|---:|---:|",
    ]
    for r in results:
        lines.append("| %s | %s | %s | %d | %d | %.2f | %.4f | %.4f | %.0f |" % (
            r.method, r.library, r.mode, r.threads, r.bytes_per_vector, r.build_seconds,
            r.recall1, r.recall10, r.qps))
    lines += ["", "Build time of the PQ rows includes the shared k-means training (%s)." %
              meta["training"]]
    return "\n".join(lines) + "\n"


METHOD_COLOURS = ("tab:blue", "tab:orange", "tab:green", "tab:red", "tab:purple", "tab:brown",
                  "tab:pink", "tab:olive", "tab:cyan", "tab:gray")


def figure_for(results, title):
    """The eval's figure: recall against storage, one point per method and
    library (colour: method; filled: norvane, hollow: FAISS), and every
    row's QPS as a labelled bar. Nothing is annotated at a data point, so
    no two labels can meet, and the legends sit beside the axes."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    methods = list(dict.fromkeys(r.method for r in results))
    colour = {m: METHOD_COLOURS[i % len(METHOD_COLOURS)] for i, m in enumerate(methods)}
    height = max(4.8, 0.26 * len(results) + 1.6)
    figure, (left, right) = plt.subplots(1, 2, figsize=(14, height),
                                         gridspec_kw=dict(width_ratios=(1, 1.25)))
    seen = set()
    for r in results:
        key = (r.method, r.library)
        if key in seen:
            continue
        seen.add(key)
        filled = r.library.startswith("norvane")
        left.scatter(r.bytes_per_vector, r.recall10, s=40 if filled else 90,
                     marker="o" if filled else "s", linewidths=1.5,
                     facecolors=colour[r.method] if filled else "none",
                     edgecolors=colour[r.method])
    left.set(xscale="log", xlabel="bytes per stored vector",
             ylabel="recall@%d (higher is better)" % K, title="Recall against storage")
    left.grid(True, which="both", alpha=0.3)
    method_handles = [plt.Line2D([], [], marker="o", color=colour[m], linestyle="", label=m)
                      for m in methods]
    library_handles = [
        plt.Line2D([], [], marker="o", color="black", linestyle="", label="norvane"),
        plt.Line2D([], [], marker="s", markerfacecolor="none", markeredgecolor="black",
                   linestyle="", label="FAISS")]
    legend = left.legend(handles=method_handles, loc="upper left", bbox_to_anchor=(0, -0.14),
                         ncol=3, fontsize=8, frameon=False)
    left.add_artist(legend)
    left.legend(handles=library_handles, loc="upper right", bbox_to_anchor=(1, -0.14),
                fontsize=8, frameon=False)

    positions = np.arange(len(results))[::-1]
    right.barh(positions, [r.qps for r in results],
               color=[colour[r.method] for r in results],
               hatch=None, edgecolor="black", linewidth=0.5,
               alpha=1.0)
    for bar, r in zip(right.patches, results):
        if not r.library.startswith("norvane"):
            bar.set_hatch("///")
            bar.set_facecolor("white")
            bar.set_edgecolor(colour[r.method])
    right.set_yticks(positions)
    right.set_yticklabels([r.label for r in results], fontsize=7)
    right.set(xscale="log", xlabel="queries per second (higher is better)",
              title="Search speed (hatched: FAISS)")
    right.grid(True, axis="x", which="both", alpha=0.3)
    figure.suptitle(title, fontsize=10)
    figure.tight_layout()
    return figure


def plot(results, path, title):
    import matplotlib.pyplot as plt

    figure = figure_for(results, title)
    # The tight box takes in the legends below the axes and the bar labels.
    figure.savefig(path, dpi=110, bbox_inches="tight")
    plt.close(figure)


# ---- Main --------------------------------------------------------------------

def run(args, faiss):
    name, base, queries = load_vectors(args)
    dim = base.shape[1]
    print("%s: %d base vectors, %d queries, %d dimensions" % (name, base.shape[0],
                                                              queries.shape[0], dim))
    threads = args.threads
    with Threads(faiss, 1):
        truth = GroundTruth(base, queries)
    results = norvane_exact(faiss, base, queries, threads)
    results += faiss_flat(faiss, base, queries, threads)
    rng = np.random.default_rng(args.seed)
    sample = base[np.sort(rng.choice(base.shape[0], min(args.train_size, base.shape[0]),
                                     replace=False))]
    training = []
    for m in args.pq_m:
        if dim % m:
            print("PQ M=%d skipped: %d dimensions do not split into %d equal subspaces"
                  % (m, dim, m))
            continue
        if sample.shape[0] < PQ_CLUSTERS:
            print("PQ skipped: k-means needs at least %d training vectors" % PQ_CLUSTERS)
            break
        with Threads(faiss, 1):
            codebooks, train_seconds = timed(train_codebooks, faiss, sample, m)
        training.append("M=%d %.1f s" % (m, train_seconds))
        with Threads(faiss, 1):
            results += norvane_pq(faiss, codebooks, train_seconds, base, queries, threads)
            results += faiss_pq(faiss, codebooks, train_seconds, base, queries, threads)
    with Threads(faiss, 1):
        results += norvane_nvq(faiss, base, queries, threads)
        results += faiss_sq8(faiss, base, queries, threads)
    for r in results:
        r.recall1 = truth.recall(r.ids, 1)
        r.recall10 = truth.recall(r.ids, K)
    meta = dict(dataset=name, base=base.shape[0], dim=dim, queries=queries.shape[0], k=K,
                cpu=processor_name(), isa=nv.active_isa(), version=nv.__version__,
                faiss=faiss.__version__, numpy=np.__version__,
                training=", ".join(training) or "none")
    return results, meta


def title_of(meta):
    return ("%(dataset)s, %(base)d x %(dim)d, %(queries)d queries, k = %(k)d: "
            "recall@%(k)d and queries per second, higher is better for both. "
            "%(cpu)s (%(isa)s)" % meta)


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    import faiss

    results, meta = run(args, faiss)
    os.makedirs(args.out, exist_ok=True)
    table = markdown(results, meta)
    with open(os.path.join(args.out, "eval.md"), "w") as f:
        f.write(table)
    plot(results, os.path.join(args.out, "eval.png"), title_of(meta))
    print()
    print(table)
    print("wrote %s and %s" % (os.path.join(args.out, "eval.md"), os.path.join(args.out, "eval.png")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
