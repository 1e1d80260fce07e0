"""Google API errors in the documented shape: {"error": {"code", "message", "errors": [{"domain",
"reason", "message", "locationType", "location"}]}}."""


class ApiError(Exception):
    def __init__(self, status, reason, message, location=None, location_type=None, headers=None, domain="global"):
        super().__init__(message)
        self.status = status
        detail = {"domain": domain, "reason": reason, "message": message}
        if location is not None:
            detail["locationType"] = location_type or "parameter"
            detail["location"] = location
        self.body = {"error": {"code": status, "message": message, "errors": [detail]}}
        self.headers = headers or {}


def invalid_query():
    return ApiError(400, "invalid", "Invalid Value", "q")


def not_found(file_id):
    return ApiError(404, "notFound", "File not found: %s." % file_id, "fileId")


def bad_request(message, location=None):
    return ApiError(400, "badRequest", message, location)
