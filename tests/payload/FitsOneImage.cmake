# Passes when the payload build's configure check takes one image of IMG_LEN data bytes.
#   cmake -DFWPROG_PAYLOAD=<cmake/FwprogPayload.cmake> -DIMG_LEN=<n> -P FitsOneImage.cmake
include(${FWPROG_PAYLOAD})
fwprog_payload_check_fit(rom ${IMG_LEN} WHAT "one image of ${IMG_LEN} bytes")
