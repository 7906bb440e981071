# CPU time per frame against the number of streams, the library beside node's ws:
#   gnuplot -e "data='docs/many_streams.dat'; out='docs/many_streams.png'" scripts/plot_streams.gp
# The data file comes from bench/python/many_streams.py --data.
if (!exists("data")) data = 'docs/many_streams.dat'
if (!exists("out")) out = 'docs/many_streams.png'
set terminal pngcairo size 800,480 font ",11" noenhanced
set output out
set title "CPU per frame, N streams at 240 Hz in one process"
set xlabel "streams"
set ylabel "CPU µs per frame"
set logscale x
set xrange [0.8:1300]
set logscale y
set yrange [0.3:300]
set grid
set key top right
plot data using 1:2 with linespoints lw 2 pt 7 title "zumavo_ws_sdk (C++)", \
     data using 1:3 with linespoints lw 2 pt 5 title "node ws (npm)"
