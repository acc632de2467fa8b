"""Writes a fitted scikit-learn GradientBoostingClassifier as gradient-boosted tree
model text (LightGBM's text model format), the form the germline model files carry.

Only multi-class softmax models fitted with init='zero' translate exactly: their raw
score is the sum over stages of learning_rate * tree output, so each leaf is written as
its value times the learning rate. Splits are "x <= threshold goes left" with no
missing-value handling, as scikit-learn's trees decide.

    from sklearn_model_text import model_text
    open("m.txt", "w").write(model_text(clf, ["f0", "f1", ...]))
"""


def _fmt(x):
    return repr(float(x))


def _tree_block(index, tree, rate):
    t = tree.tree_
    left, right = t.children_left, t.children_right
    # Internal nodes numbered in preorder from the root (0), leaves in preorder too.
    inner, leaves = {}, {}
    order = [0]
    while order:
        n = order.pop()
        if left[n] == -1:
            leaves[n] = len(leaves)
            continue
        inner[n] = len(inner)
        order.append(right[n])
        order.append(left[n])

    def child(n):
        return inner[n] if left[n] != -1 else ~leaves[n]

    ids = sorted(inner, key=inner.get)
    leaf_ids = sorted(leaves, key=leaves.get)
    lines = ["Tree=%d" % index, "num_leaves=%d" % len(leaf_ids), "num_cat=0",
             "split_feature=" + " ".join(str(t.feature[n]) for n in ids),
             "split_gain=" + " ".join("0" for _ in ids),
             "threshold=" + " ".join(_fmt(t.threshold[n]) for n in ids),
             "decision_type=" + " ".join("2" for _ in ids),
             "left_child=" + " ".join(str(child(left[n])) for n in ids),
             "right_child=" + " ".join(str(child(right[n])) for n in ids),
             "leaf_value=" + " ".join(_fmt(t.value[n][0][0] * rate) for n in leaf_ids),
             "leaf_count=" + " ".join(str(int(t.n_node_samples[n])) for n in leaf_ids),
             "internal_count=" + " ".join(str(int(t.n_node_samples[n])) for n in ids),
             "is_linear=0", "shrinkage=%s" % _fmt(rate), "", ""]
    return "\n".join(lines)


def model_text(clf, feature_names):
    k = clf.n_classes_
    if k < 3:
        raise ValueError("a multi-class model is needed (scikit-learn keeps one tree per stage for 2 classes)")
    if clf.init != "zero":
        raise ValueError("the classifier must be fitted with init='zero'")
    nf = clf.n_features_in_
    if len(feature_names) != nf:
        raise ValueError("%d feature names for %d features" % (len(feature_names), nf))
    head = ["tree", "version=v3", "num_class=%d" % k, "num_tree_per_iteration=%d" % k,
            "label_index=0", "max_feature_idx=%d" % (nf - 1),
            "objective=multiclass num_class:%d" % k,
            "feature_names=" + " ".join(feature_names), "", ""]
    blocks = []
    for stage in range(clf.estimators_.shape[0]):
        for c in range(k):
            blocks.append(_tree_block(stage * k + c, clf.estimators_[stage, c], clf.learning_rate))
    tail = ["end of trees", "", "parameters:", "[boosting: gbdt]", "end of parameters", ""]
    return "\n".join(head) + "".join(blocks) + "\n".join(tail)
