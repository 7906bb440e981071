# Plots the latency distributions written by `zumavo_bench --plot-data DIR`.
#   gnuplot -e "data='DIR'; out='docs/latency.png'" scripts/plot_latency.gp
# Each curve shows, for every latency, the fraction of frames that took at
# least that long (log-log), so the median and the tail read off one picture.
if (!exists("data")) data = "."
if (!exists("out")) out = "latency.png"

set terminal pngcairo size 1100,650 font ",11"
set output out
set title "Scheduled send time to callback, one connection on loopback (sender core 0, receiver core 1)"
set logscale xy
set xlabel "latency (µs)"
set ylabel "fraction of frames at or above"
set format y "10^{%L}"
set grid xtics ytics mxtics
set key top right
set xrange [*:*]
set yrange [*:1.05]

plot data."/latency-240hz_raw-tcp.dat"   using 1:2 with lines lw 2 dt 2 lc rgb "#1f77b4" title "240 Hz, raw TCP", \
     data."/latency-240hz_library.dat"   using 1:2 with lines lw 2      lc rgb "#1f77b4" title "240 Hz, library", \
     data."/latency-10khz_raw-tcp.dat"   using 1:2 with lines lw 2 dt 2 lc rgb "#d62728" title "10 kHz, raw TCP", \
     data."/latency-10khz_library.dat"   using 1:2 with lines lw 2      lc rgb "#d62728" title "10 kHz, library"
