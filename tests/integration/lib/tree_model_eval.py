"""An evaluator of gradient-boosted tree model text written from the decision rules
alone, as the oracle for modeltool: reads the header and tree blocks, walks each tree
per row, adds tree t to class t mod num_tree_per_iteration, then softmax."""
import math
import struct


def _arr(f, key, conv):
    v = f.get(key, "").strip()
    return [conv(x) for x in v.split()] if v else []


def load(text):
    head, trees, cur = {}, [], None
    for raw in text.split("\n"):
        line = raw.rstrip("\r").strip()
        if line == "end of trees":
            break
        if "=" not in line:
            continue
        k, v = line.split("=", 1)
        if k == "Tree":
            cur = {}
            trees.append(cur)
        elif cur is None:
            head[k] = v
        else:
            cur[k] = v
    out = []
    for f in trees:
        out.append(dict(
            feature=_arr(f, "split_feature", int), threshold=_arr(f, "threshold", float),
            kind=_arr(f, "decision_type", int), left=_arr(f, "left_child", int),
            right=_arr(f, "right_child", int), leaf=_arr(f, "leaf_value", float),
            bounds=_arr(f, "cat_boundaries", int), words=_arr(f, "cat_threshold", int)))
    return int(head["num_tree_per_iteration"]), out


# LightGBM's kZeroThreshold is the float 1e-35f; its dense prediction drops every value
# within it as a zero before any split sees it.
ZERO = struct.unpack("f", struct.pack("f", 1e-35))[0]


def _goes_left(t, i, x):
    kind = t["kind"][i]
    if abs(x) <= ZERO:
        x = 0.0
    if kind & 1:
        # The category is the value truncated toward zero (C's int conversion).
        if math.isnan(x) or x <= -1 or x >= 2 ** 31:
            return False
        v = int(x)
        k = int(t["threshold"][i])
        lo, hi = t["bounds"][k], t["bounds"][k + 1]
        w = v // 32
        return w < hi - lo and (t["words"][lo + w] >> (v % 32)) & 1 == 1
    missing = (kind >> 2) & 3
    if math.isnan(x) and missing != 2:
        x = 0.0
    if (missing == 1 and abs(x) <= ZERO) or (missing == 2 and math.isnan(x)):
        return bool(kind & 2)
    return x <= t["threshold"][i]


def tree_value(t, row):
    if not t["feature"]:
        return t["leaf"][0]
    node = 0
    while True:
        nxt = t["left"][node] if _goes_left(t, node, row[t["feature"][node]]) else t["right"][node]
        if nxt < 0:
            return t["leaf"][~nxt]
        node = nxt


def predict(model, row):
    k, trees = model
    score = [0.0] * k
    for i, t in enumerate(trees):
        score[i % k] += tree_value(t, row)
    top = max(score)
    e = [math.exp(s - top) for s in score]
    total = sum(e)
    return [v / total for v in e]
