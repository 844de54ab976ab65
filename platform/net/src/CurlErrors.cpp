/*
 * Translates libcurl's result codes into Internet error numbers and starts the library. The
 * translation is a fixed table; only a failed check of the server's certificate also needs
 * libcurl's error text, which is searched for known words. The start-up is separate from this and
 * has to come before the first libcurl handle is made.
 */
#include "CurlErrors.h"

#include <cstring>
#include <mutex>

#include "win32/InternetErrors.h"

namespace net {
namespace {

// The tests run in order and the first match wins, with upper and lower case told apart. "unable
// to get local issuer certificate" holds "issuer" and gives ERROR_INTERNET_INVALID_CA; a null
// text, or one without a known word, gives the general ERROR_INTERNET_SEC_INVALID_CERT.
DWORD CertificateError(const char* detail) {
    if (detail == nullptr) return ERROR_INTERNET_SEC_INVALID_CERT;
    if (std::strstr(detail, "expired") || std::strstr(detail, "not yet valid")) return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
    if (std::strstr(detail, "subject name") || std::strstr(detail, "host name") || std::strstr(detail, "hostname"))
        return ERROR_INTERNET_SEC_CERT_CN_INVALID;
    if (std::strstr(detail, "issuer") || std::strstr(detail, "self-signed") || std::strstr(detail, "self signed"))
        return ERROR_INTERNET_INVALID_CA;
    return ERROR_INTERNET_SEC_INVALID_CERT;
}

}  // namespace

DWORD InternetErrorOf(CURLcode code, const char* detail) {
    switch (code) {
    case CURLE_OK: return 0;
    case CURLE_UNSUPPORTED_PROTOCOL: return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_URL_MALFORMAT: return ERROR_INTERNET_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT: return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT: return ERROR_INTERNET_TIMEOUT;
    case CURLE_ABORTED_BY_CALLBACK: return ERROR_INTERNET_OPERATION_CANCELLED;
    case CURLE_LOGIN_DENIED: return ERROR_INTERNET_LOGIN_FAILURE;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR: return ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_SEND_ERROR: return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_WEIRD_SERVER_REPLY: return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_TOO_MANY_REDIRECTS: return ERROR_HTTP_REDIRECT_FAILURE;
    case CURLE_PEER_FAILED_VERIFICATION: return CertificateError(detail);
    case CURLE_SSL_CONNECT_ERROR: return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_OUT_OF_MEMORY: return ERROR_INTERNET_OUT_OF_HANDLES;
    // The FTP server refused a step: the reply text tells why.
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_ACCEPT_TIMEOUT:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_FTP_COULDNT_SET_TYPE:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_FTP_PORT_FAILED:
    case CURLE_FTP_COULDNT_USE_REST:
    case CURLE_BAD_DOWNLOAD_RESUME:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_QUOTE_ERROR: return ERROR_INTERNET_EXTENDED_ERROR;
    // Codes without a case of their own, CURLE_WRITE_ERROR among them, end here.
    default: return ERROR_INTERNET_INTERNAL_ERROR;
    }
}

void EnsureCurlReady() {
    static std::once_flag once;
    // call_once makes threads that arrive together wait until the set-up has finished, so none
    // goes on with a half-prepared library.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace net
