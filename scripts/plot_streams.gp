# CPU time per frame and frame age against the number of streams, the library
# beside node's ws, side by side:
#   gnuplot -e "data='docs/many_streams.dat'; out='docs/many_streams.png'" scripts/plot_streams.gp
# The data file comes from bench/python/many_streams.py --data.
if (!exists("data")) data = 'docs/many_streams.dat'
if (!exists("out")) out = 'docs/many_streams.png'
set terminal pngcairo size 1200,480 font ",11" noenhanced
set output out
set multiplot layout 1,2 title "N streams at 240 Hz in one process"
set xlabel "streams"
set logscale x
set xrange [0.8:1300]
set grid
set key top right

set title "CPU per frame"
set ylabel "CPU µs per frame"
set logscale y
set yrange [1:300]
plot data using 1:2 with linespoints lw 2 pt 7 title "zumavo_ws_sdk (C++)", \
     data using 1:3 with linespoints lw 2 pt 5 title "node ws (npm)", \
     data using 1:10 with linespoints lw 1 dt 3 pt 1 lc 8 title "raw epoll reader (floor)"

set title "Frame age on arrival, p99 (p50 dashed)"
set ylabel "µs (log)"
set yrange [10:*]
set key top left
plot data using 1:7 with linespoints lw 2 pt 7 lc 1 title "zumavo_ws_sdk p99", \
     data using 1:6 with linespoints lw 1 dt 2 pt 7 lc 1 title "zumavo_ws_sdk p50", \
     data using 1:9 with linespoints lw 2 pt 5 lc 2 title "node ws p99", \
     data using 1:8 with linespoints lw 1 dt 2 pt 5 lc 2 title "node ws p50", \
     data using 1:12 with linespoints lw 1 dt 3 pt 1 lc 8 title "raw epoll p99"
unset multiplot
