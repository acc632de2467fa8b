// Arithmetic on probabilities held as base-10 logarithms (-infinity stands for zero).
//
// log10(i) and log10(i!) for i = 0..200 are tabled before main (the tables grow on
// request through growLog10Tables, only during set-up: no lock); the log-add correction
// log10(1 + 10^(-i/10000)) for i = 0..80000 is tabled on first use. Everything else is
// pure.
// Float twins (suffix f) use float tables for the float likelihood kernels.
#pragma once

#include <cstddef>
#include <vector>

namespace galvorin {

// NaN for n < 0; the table entry when inside the table; else computed.
double log10Int(int n);
double log10Factorial(int n);
// NaN unless 0 <= k <= n.
double log10Choose(int n, int k);
// NaN when log10p > 1e-18.
double log10BinomialPmf(int n, int k, double log10p);
// Makes the integer and factorial tables at least n entries long (set-up only).
void growLog10Tables(int n);

// log10(sum 10^x) over [first, last); -infinity for an empty range.
double log10SumPow10(const double* first, const double* last);
double log10SumPow10(const std::vector<double>& v, size_t from, size_t to);
double log10SumPow10(const std::vector<double>& v, size_t from = 0);
// Approximately log10(10^a + 10^b), by table in steps of 0.0001; exact when one side
// is -infinity, and the larger side when they differ by 8 or more.
double log10AddPow10(double a, double b);
double log10AddPow10(double a, double b, double c);
// keepLog: log10 probabilities summing to 1; else linear probabilities; subtractMaxOnly:
// only subtract the maximum.
void normalizeLog10(double* first, double* last, bool keepLog = false, bool subtractMaxOnly = false);
void normalizeLog10(std::vector<double>& v, bool keepLog = false, bool subtractMaxOnly = false);

float log10Intf(int n);
float log10Factorialf(int n);
float log10Choosef(int n, int k);
float log10BinomialPmff(int n, int k, float log10p);
void growLog10Tablesf(int n);
float log10SumPow10f(const float* first, const float* last);
float log10SumPow10f(const std::vector<float>& v, size_t from, size_t to);
float log10SumPow10f(const std::vector<float>& v, size_t from = 0);
float log10AddPow10f(float a, float b);
float log10AddPow10f(float a, float b, float c);
void normalizeLog10f(float* first, float* last, bool keepLog = false, bool subtractMaxOnly = false);
void normalizeLog10f(std::vector<float>& v, bool keepLog = false, bool subtractMaxOnly = false);

}  // namespace galvorin
