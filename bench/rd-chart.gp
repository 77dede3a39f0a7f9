# Rate-distortion chart of one photograph (bench/rd): PSNR over bits per
# pixel for the four codecs. Set data, out and title with -e.
set terminal pngcairo size 720,480 font ",10"
set termoption noenhanced
set output out
set title "Rate-distortion: ".title
set xlabel "bits per pixel"
set ylabel "PSNR (dB)"
set key bottom right
set grid
set logscale x 2
set xrange [0.2:3.5]
plot data index 0 with linespoints lw 2 pt 7 title "zeq", \
     data index 1 with linespoints lw 2 pt 5 title "JPEG (cjpeg 4:2:0 -optimize)", \
     data index 2 with linespoints lw 2 pt 9 title "JPEG 2000 (opj_compress -I)", \
     data index 3 with linespoints lw 2 pt 11 title "WebP (cwebp)"
