"""norvane-eval: exact, PQ and NVQ search with norvane beside FAISS.

For each method it measures recall@1 and recall@10 against exact search,
queries per second on one core, bytes per stored vector and build time, and
writes the table as Markdown and a recall-versus-bytes and QPS plot as PNG.

    norvane-eval                         Fashion-MNIST (Debian's dataset-fashion-mnist)
    norvane-eval base.fvecs queries.npy  your vectors (.fvecs or .npy)
    norvane-eval base.npy                the last --queries rows become the queries
    norvane-eval --quick                 a subset, for a first look

PQ codebooks (M subspaces, 256 centroids each) are trained once by FAISS's
k-means and then used by both libraries, so the PQ rows differ only in
encoding and scoring. NVQ uses per-vector parameters from
norvane.nvq_fit_parameters. Recall counts a returned neighbour as correct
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
    if min([args.queries, args.train_size] + args.pq_m) < 1:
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

class Result:
    def __init__(self, method, library, bytes_per_vector, build_seconds, ids, qps, note=""):
        self.method, self.library = method, library
        self.bytes_per_vector, self.build_seconds = bytes_per_vector, build_seconds
        self.ids, self.qps, self.note = ids, qps, note
        self.recall1 = self.recall10 = None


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


def norvane_exact(base, queries):
    def search(query):
        return nv.top_k(nv.euclidean_f32_batch(query, base), K)[1]
    ids, qps = search_each(search, queries, "norvane exact")
    return Result("exact", "norvane", 4 * base.shape[1], 0.0, ids, qps)


def faiss_flat(faiss, base, queries):
    index = faiss.IndexFlatL2(base.shape[1])
    _, build = timed(index.add, base)
    ids, qps = search_each(lambda q: index.search(q[None], K)[1][0], queries, "FAISS IndexFlatL2")
    results = [Result("exact", "FAISS IndexFlatL2", 4 * base.shape[1], build, ids, qps)]
    # FAISS's own batched path (BLAS) for reference: one call for all queries.
    (_, batched_ids), seconds = timed(index.search, queries, K)
    results.append(Result("exact, batched", "FAISS IndexFlatL2", 4 * base.shape[1], build,
                          batched_ids, queries.shape[0] / seconds, "all queries in one call"))
    return results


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


def norvane_pq(codebooks, train_seconds, base, queries):
    m = codebooks.shape[0]
    codes, encode = timed(nv.pq_encode, base, codebooks)

    def search(query):
        table = nv.calculate_partial_sums_euclidean_f32_batch(codebooks, query)
        return nv.top_k(nv.assemble_and_sum_f32_batch(table, codes), K)[1]
    ids, qps = search_each(search, queries, "norvane PQ M=%d" % m)
    return Result("PQ M=%d" % m, "norvane", m, train_seconds + encode, ids, qps)


def faiss_pq(faiss, codebooks, train_seconds, base, queries):
    m = codebooks.shape[0]
    index = faiss.IndexPQ(base.shape[1], m, 8)
    faiss.copy_array_to_vector(codebooks.ravel(), index.pq.centroids)
    index.is_trained = True
    _, encode = timed(index.add, base)
    ids, qps = search_each(lambda q: index.search(q[None], K)[1][0], queries,
                           "FAISS IndexPQ M=%d" % m)
    return Result("PQ M=%d" % m, "FAISS IndexPQ", m, train_seconds + encode, ids, qps)


def norvane_nvq(base, queries):
    def build():
        parameters = nv.nvq_fit_parameters(base)
        return parameters, nv.nvq_quantize_8bit_batch(base, parameters)
    with progress(total=1, desc="norvane NVQ: fit and encode") as bar:
        (parameters, codes), seconds = timed(build)
        bar.update()

    def search(query):
        return nv.top_k(nv.nvq_square_l2_distance_8bit_batch(query, codes, parameters), K)[1]
    ids, qps = search_each(search, queries, "norvane NVQ")
    # One byte per element plus the four float32 parameters of the vector.
    return Result("NVQ 8-bit", "norvane", base.shape[1] + 16, seconds, ids, qps)


def faiss_sq8(faiss, base, queries):
    index = faiss.IndexScalarQuantizer(base.shape[1], faiss.ScalarQuantizer.QT_8bit)

    def build():
        index.train(base)
        index.add(base)
    with progress(total=1, desc="FAISS SQ8: train and add") as bar:
        _, seconds = timed(build)
        bar.update()
    ids, qps = search_each(lambda q: index.search(q[None], K)[1][0], queries,
                           "FAISS IndexScalarQuantizer")
    return Result("SQ 8-bit", "FAISS IndexScalarQuantizer", index.code_size, seconds, ids, qps)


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
        "Dataset: %(dataset)s, %(base)d base vectors of %(dim)d dimensions, %(queries)d queries "
        "(squared L2). Processor: %(cpu)s, norvane kernel level `%(isa)s`; one core for "
        "every timing (search, encoding, training). norvane %(version)s, FAISS %(faiss)s, "
        "numpy %(numpy)s." % meta,
        "",
        "| method | library | bytes/vector | build s | recall@1 | recall@10 | QPS (1 core) |",
        "|---|---|---:|---:|---:|---:|---:|",
    ]
    for r in results:
        method = r.method + (" (%s)" % r.note if r.note else "")
        lines.append("| %s | %s | %d | %.2f | %.4f | %.4f | %.0f |" % (
            method, r.library, r.bytes_per_vector, r.build_seconds, r.recall1, r.recall10, r.qps))
    lines += ["", "Build time of the PQ rows includes the shared k-means training (%s)." %
              meta["training"]]
    return "\n".join(lines) + "\n"


def plot(results, path, title):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, (left, right) = plt.subplots(1, 2, figsize=(12, 4.8))
    # FAISS hollow and larger, so that a norvane point on the same spot shows.
    norvane_style = dict(marker="o", color="tab:blue", s=30)
    faiss_style = dict(marker="s", facecolors="none", edgecolors="tab:orange", s=70)
    for r in results:
        style = norvane_style if r.library == "norvane" else faiss_style
        label = "%s %s" % ("norvane" if r.library == "norvane" else r.library.split()[-1], r.method)
        left.scatter(r.bytes_per_vector, r.recall10, **style)
        left.annotate(label, (r.bytes_per_vector, r.recall10), fontsize=7,
                      xytext=(4, -10 if r.library != "norvane" else 4), textcoords="offset points")
        right.scatter(r.recall10, r.qps, **style)
        right.annotate(label, (r.recall10, r.qps), fontsize=7,
                       xytext=(4, -10 if r.library != "norvane" else 4), textcoords="offset points")
    left.set(xscale="log", xlabel="bytes per stored vector", ylabel="recall@10",
             title="Recall against storage")
    right.set(yscale="log", xlabel="recall@10", ylabel="queries per second, one core",
              title="Speed against recall")
    for axes in (left, right):
        axes.grid(True, which="both", alpha=0.3)
    handles = [plt.Line2D([], [], marker="o", color="tab:blue", linestyle="", label="norvane"),
               plt.Line2D([], [], marker="s", markerfacecolor="none", markeredgecolor="tab:orange",
                          linestyle="", label="FAISS")]
    right.legend(handles=handles, loc="lower left")
    figure.suptitle(title, fontsize=10)
    figure.tight_layout()
    figure.savefig(path, dpi=110)
    plt.close(figure)


# ---- Main --------------------------------------------------------------------

def run(args, faiss):
    name, base, queries = load_vectors(args)
    dim = base.shape[1]
    print("%s: %d base vectors, %d queries, %d dimensions" % (name, base.shape[0],
                                                              queries.shape[0], dim))
    truth = GroundTruth(base, queries)
    results = [norvane_exact(base, queries)]
    results += faiss_flat(faiss, base, queries)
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
        codebooks, train_seconds = timed(train_codebooks, faiss, sample, m)
        training.append("M=%d %.1f s" % (m, train_seconds))
        results.append(norvane_pq(codebooks, train_seconds, base, queries))
        results.append(faiss_pq(faiss, codebooks, train_seconds, base, queries))
    results.append(norvane_nvq(base, queries))
    results.append(faiss_sq8(faiss, base, queries))
    for r in results:
        r.recall1 = truth.recall(r.ids, 1)
        r.recall10 = truth.recall(r.ids, K)
    meta = dict(dataset=name, base=base.shape[0], dim=dim, queries=queries.shape[0],
                cpu=processor_name(), isa=nv.active_isa(), version=nv.__version__,
                faiss=faiss.__version__, numpy=np.__version__,
                training=", ".join(training) or "none")
    return results, meta


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    import faiss
    from threadpoolctl import threadpool_limits

    # One core for everything that is timed: FAISS's OpenMP and every BLAS.
    faiss.omp_set_num_threads(1)
    with threadpool_limits(limits=1):
        results, meta = run(args, faiss)
    os.makedirs(args.out, exist_ok=True)
    table = markdown(results, meta)
    with open(os.path.join(args.out, "eval.md"), "w") as f:
        f.write(table)
    plot(results, os.path.join(args.out, "eval.png"),
         "%(dataset)s, %(base)d x %(dim)d, %(queries)d queries, %(cpu)s (%(isa)s)" % meta)
    print()
    print(table)
    print("wrote %s and %s" % (os.path.join(args.out, "eval.md"), os.path.join(args.out, "eval.png")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
