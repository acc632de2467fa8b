#!/usr/bin/env python3
"""Trains the germline model's two classifiers from ZOZOvevuZezi's training tables and
writes the parameter file that packs them into a model file.

usage: train_germline_model.py STEM MODEL_ID PARAM.json [TREES]

Reads STEM.SNP and STEM.INDEL (CSV: TRUTH, CHROM, POS, then the features), fits one
scikit-learn GradientBoostingClassifier per table (TREES stages, default 50), writes
them as model text to STEM.SNP.txt and STEM.INDEL.txt (scripts/lib/sklearn_model_text.py)
and PARAM.json with every key the packing reads:

    model_ID        the identity Lumenvar --model records and REVEdoviVuduz checks
    algo_name       "Lumenvar": the caller the model belongs to
    algo_param      options the model gives Lumenvar ("" for none)
    SNP_model       path of the SNP model text
    INDEL_model     path of the INDEL model text
    SNP_features    the SNP table's feature columns, in order
    INDEL_features  the INDEL table's feature columns, in order

Then: driver --algo ZOZOvevuZezi --param PARAM.json model.bin
A table needs rows of two of the four labels (0 to 3) at least; a label it lacks (a
clean donor has no false 1/2 call, say) is one the model never gives.
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from sklearn.ensemble import GradientBoostingClassifier  # noqa: E402
from sklearn_model_text import model_text  # noqa: E402


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    stem, model_id, param_path = sys.argv[1:4]
    trees = int(sys.argv[4]) if len(sys.argv) > 4 else 50
    param = {"model_ID": model_id, "algo_name": "Lumenvar", "algo_param": ""}
    for kind in ("SNP", "INDEL"):
        table = pd.read_csv("%s.%s" % (stem, kind))
        names = list(table.columns[3:])
        labels = table.TRUTH.to_numpy()
        present = sorted(set(int(v) for v in labels))
        if len(present) < 2 or present[0] < 0 or present[-1] > 3:
            sys.exit("%s.%s: labels %s; the model needs rows of two labels of 0 to 3 at least"
                     % (stem, kind, present))
        x = table[names].to_numpy(dtype=float)
        x[~np.isfinite(x)] = -999.0
        clf = GradientBoostingClassifier(n_estimators=trees, max_depth=3, learning_rate=0.3, init="zero",
                                         random_state=1)
        clf.fit(x, labels)
        text_path = "%s.%s.txt" % (stem, kind)
        with open(text_path, "w") as f:
            f.write(model_text(clf, names, num_class=4))
        param[kind + "_model"] = text_path
        param[kind + "_features"] = names
    with open(param_path, "w") as f:
        json.dump(param, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
