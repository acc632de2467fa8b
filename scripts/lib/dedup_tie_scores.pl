#!/usr/bin/perl
# Reads SAM records (primary, mapped or not) on standard input and prints, for every name
# listed in the file given as the argument, its duplicate key and score:
#   name library|5' first segment|5' second segment score
# The 5' ends count soft clips; the score sums qualities >= 15 over the name's mapped
# records, so an end whose mate is unmapped is scored alone, as a fragment.
use strict;
use warnings;

my $list = shift or die "usage: dedup_tie_scores.pl NAMES < SAM\n";
open(my $d, "<", $list) or die "$list: $!\n";
my %want;
while (<$d>) { chomp; $want{$_} = 1 }
my (%key, %score, %lib);
while (<STDIN>) {
  chomp;
  my @F = split /\t/;
  next unless $want{$F[0]};
  my ($flag, $pos, $cig) = @F[1, 3, 5];
  my ($lead) = $cig =~ /^(\d+)S/;
  my ($trail) = $cig =~ /(\d+)S$/;
  my $span = 0;
  $span += $1 while $cig =~ /(\d+)[MDN=X]/g;
  my $five = $flag & 4 ? "u" : $flag & 16 ? "$F[2]:" . ($pos + $span - 1 + ($trail // 0)) . "r"
                                          : "$F[2]:" . ($pos - ($lead // 0)) . "f";
  my $s = 0;
  unless ($flag & 4) { for (map { ord($_) - 33 } split //, $F[10]) { $s += $_ if $_ >= 15 } }
  my ($rg) = map { /^RG:Z:(.*)/ ? $1 : () } @F[11 .. $#F];
  $key{$F[0]}{$flag & 64 ? 1 : 2} = $five;
  $score{$F[0]} += $s;
  $lib{$F[0]} = $rg;
}
no warnings 'uninitialized';
print "$_ $lib{$_}|$key{$_}{1}|$key{$_}{2} $score{$_}\n" for sort keys %lib;
