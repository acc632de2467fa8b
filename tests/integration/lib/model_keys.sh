# Sourced by the tests that seal model files: key pairs are made in the test's folder
# for each run and never committed.
#   make_keys NAME   a fresh RSA key pair with its certificate here, DER: NAME.pem,
#                    NAME.cert.der, NAME.key.der
#   use_keys NAME    exports NAME's pair as the model-file settings
#   model_keys       make_keys k, then use_keys k

make_keys() {
  openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=model-test -days 1 -keyout "$1.pem" -outform DER \
    -out "$1.cert.der" 2>/dev/null
  openssl pkey -in "$1.pem" -outform DER -out "$1.key.der"
}

use_keys() { export GALVORIN_MODEL_CERT=$PWD/$1.cert.der GALVORIN_MODEL_KEY=$PWD/$1.key.der; }

model_keys() {
  make_keys k
  use_keys k
}
